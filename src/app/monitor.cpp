#include "app/monitor.h"

#include "app/frame.h"
#include "app/program.h"
#include "app/timing.h"
#include "device/mode_gate.h"
#include "os/clock.h"
#include "os/os.h"
#include "os/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {

// The program the stop signals end. Set before the handler is installed, and not changed while
// it is.
Program* stop_program = nullptr;

// Whether signo was ignored when the program started.
bool inherited_ignore(int signo) {
    struct sigaction was = {};
    return sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
}

// SIGTERM, then SIGINT, whatever they were; then every other stop signal unless the caller
// started the program with it ignored. That ignore is a wish (nohup over an ssh session that may
// drop, a shell's background job), and the program runs on through such a signal.
void install_stop_handlers() {
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    // Every stop signal is blocked while the handler runs, so a second one cannot start a
    // second exit in the middle of the first.
    stop_signal_set(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    for (int signo = 1; signo < NSIG; ++signo)
        if (signo != SIGTERM && signo != SIGINT && sigismember(&sa.sa_mask, signo) == 1 &&
            !inherited_ignore(signo))
            sigaction(signo, &sa, nullptr);
}

// A write to standard error that cannot be done must not end the program, at any point: the
// write fails and the program goes on.
void ignore_write_signals() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int signo : IGNORED_SIGNALS) sigaction(signo, &ignore, nullptr);
}

// Both links, the keys, then the arbitration, at now; false when the keys ask for the exit,
// which then comes before anything else.
bool poll_inputs(Program* p, int32_t now) {
    rclink_receive(&p->legacy, now);
    shared_input_poll(&p->shared, now);
    KeyCode key = keys_read(&p->keys);
    // The clock read again after the sample, which waits for a pressed key's voltage to settle.
    KeysAction keys = keys_step(&p->gesture, key, now_ms(), &p->buzzer);
    if (keys == KeysAction::Exit) return false;
    if (keys == KeysAction::ToggleView) p->diag_view = !p->diag_view;
    view_arbitrate(&p->view, &p->shared, &p->legacy, now);
    return true;
}

// Into the statistics: the frame's time, from the pass's clock reading to the end of its pan.
void count_frame(Program* p, int32_t frame_ms) {
    LoopState& loop = p->loop;
    RenderStats& stats = p->stats;
    if (frame_ms > stats.max_ms) stats.max_ms = frame_ms;
    if (frame_ms > loop.window_max_ms) loop.window_max_ms = frame_ms;
    loop.window_sum_ms += frame_ms;
    loop.window_frames++;
    stats.frames = loop.window_frames;
    stats.avg_ms =
        static_cast<int32_t>(loop.window_sum_ms / static_cast<int32_t>(loop.window_frames));
}

void report_stats(Program* p, int32_t now) {
    LoopState& loop = p->loop;
    long avg =
        loop.window_frames ? loop.window_sum_ms / static_cast<int32_t>(loop.window_frames) : 0;
    std::fprintf(stderr, "render: max %ld ms avg %ld ms frames %u (%dx%d period %ld ms)\n",
                 static_cast<long>(loop.window_max_ms), avg, loop.window_frames, p->pages.width,
                 p->pages.height, static_cast<long>(FRAME_PERIOD_MS));
    loop.window_max_ms = -1;
    loop.window_frames = 0;
    loop.window_sum_ms = 0;
    loop.window_start_ms = now;
}

// A loop timer is due when its period has passed since it last fired. The timers start at 0,
// not at the start-up time; a clock that already reads negative (more than 24.8 days of uptime)
// is then more than 2^31 ms past that 0, which the signed difference shows as negative. Every
// later timestamp comes from an earlier reading, so a negative difference means only that.
bool loop_due(int32_t now, int32_t since, int32_t period) {
    int32_t elapsed = ms_since(now, since);
    return elapsed >= period || elapsed < 0;
}

} // namespace

void orderly_stop(Program* p) {
    buzzer_off(&p->buzzer);
    fb_restore_gui(&p->pages);
}

void orderly_exit(Program* p) {
    orderly_stop(p);
    os_exit(0);
}

void on_stop_signal(int) {
    orderly_exit(stop_program);
}

namespace {

// Whether this program may have the goggles. Asked after the mode gate, which only reads, and
// before anything is claimed: a second monitor's buzzer claim alone would silence the first
// one's tone.
bool own_the_goggles(InstanceLock* lock) {
    switch (instance_lock_take(lock)) {
    case InstanceLockResult::Held:
        return true;
    case InstanceLockResult::Busy:
        std::fprintf(stderr, "refusing: pelian-monitor is already running on these goggles (%s)\n",
                     INSTANCE_LOCK_PATH);
        return false;
    case InstanceLockResult::Failed:
        // No worse than having no lock at all; the goggles are still ours to show.
        std::fprintf(stderr, "lock: %s: %s (a second monitor would not be refused)\n",
                     INSTANCE_LOCK_PATH, std::strerror(lock->error));
        return true;
    }
    return true;
}

} // namespace

int monitor_start(Program* p) {
    ignore_write_signals();
    if (mode_gate(GogglesMode::MODE_NORMAL) != 0) return 2;
    if (!own_the_goggles(&p->lock)) return EXIT_ALREADY_RUNNING;
    buzzer_init(&p->buzzer);
    if (fb_take_over(&p->pages, &p->canvas) != 0) return 1;
    stop_program = p;
    install_stop_handlers();
    if (keys_open(&p->keys) < 0) std::fprintf(stderr, "keys: ADC open fail (exit gesture dead)\n");
    if (shared_input_open(&p->shared, now_ms()) != 0)
        std::fprintf(stderr, "shared input: pel_ctrl_open failed (errno %d) — legacy-only mode\n",
                     p->shared.open_errno);
    p->view.link_state = LinkState::Waiting;
    p->view.profile = Profile::Rc;
    return 0;
}

void monitor_close(Program* p) {
    // Sockets are the host's own everywhere; the devices' descriptors go through the seam.
    for (int32_t* socket : {&p->legacy.fd, &p->shared.ctrl.fd}) {
        if (*socket >= 0) ::close(*socket);
        *socket = -1;
    }
    for (int* device : {&p->pages.fd, &p->lock.fd}) {
        if (*device >= 0) os_close(*device);
        *device = -1;
    }
}

PassOutcome loop_pass(Program* p, int32_t now) {
    LoopState& loop = p->loop;
    if (p->legacy.fd < 0 && loop_due(now, loop.last_bind_attempt_ms, RCLINK_REBIND_MS)) {
        loop.last_bind_attempt_ms = now;
        rclink_bind(&p->legacy);
    }
    if (!poll_inputs(p, now)) return PassOutcome::ExitHold;

    if (loop_due(now, loop.last_frame_ms, FRAME_PERIOD_MS)) {
        fb_begin_frame(&p->pages, &p->canvas);
        render_frame(&p->canvas, &p->font, &p->view, p->diag_view,
                     {&p->shared, &p->legacy, &p->pages, &p->stats}, p->web_address);
        if (fb_flip(&p->pages) == FbFlip::GiveUp) return PassOutcome::PanGiveUp;
        // From the pass's reading to the end of the pan, on a fresh reading.
        count_frame(p, ms_since(now_ms(), now));
        // Input that arrived while the frame was drawn is taken before the pass sleeps.
        if (!poll_inputs(p, now_ms())) return PassOutcome::ExitHold;
        loop.last_frame_ms = now;
    }

    if (loop_due(now, loop.window_start_ms, STATS_PERIOD_MS)) report_stats(p, now);
    os_usleep(LOOP_SLEEP_US);
    return PassOutcome::GoOn;
}

int monitor_main(Program* p) {
    int refused = monitor_start(p);
    if (refused) return refused;
    while (loop_pass(p, now_ms()) == PassOutcome::GoOn) {
    }
    orderly_exit(p);
}

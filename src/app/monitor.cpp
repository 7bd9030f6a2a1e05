#include "app/monitor.h"

#include "app/frame.h"
#include "app/keys_step.h"
#include "device/buzzer.h"
#include "device/keys.h"
#include "device/mode_gate.h"
#include "display/canvas.h"
#include "display/font.h"
#include "display/framebuffer.h"
#include "link/arbitration.h"
#include "link/rclink.h"
#include "link/shared_input.h"
#include "os/clock.h"
#include "os/os.h"

#include <csignal>
#include <cstdio>

RenderStats render_stats;
Buzzer buzzer;
AdcKeys adc_keys;
LegacyLinkState legacy_link;
SharedInputState shared_input;
ViewState view_state;
FramePages frame_pages;
Canvas main_canvas;
BitmapFont bitmap_font;

void orderly_exit() {
    buzzer_off(&buzzer);
    fb_restore_gui(&frame_pages);
    os_exit(0);
}

void on_stop_signal(int) {
    orderly_exit();
}

static void install_stop_handler(int signo) {
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Both stop signals are blocked while the handler runs, so a second one cannot start a
    // second exit in the middle of the first.
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaction(signo, &sa, nullptr);
}

int monitor_start() {
    if (mode_gate(MODE_NORMAL) != 0) return 2;
    buzzer_init(&buzzer);
    if (fb_take_over(&frame_pages, &main_canvas) != 0) return 1;
    install_stop_handler(SIGTERM);
    install_stop_handler(SIGINT);
    if (keys_open(&adc_keys) < 0) std::fprintf(stderr, "keys: ADC open fail (exit gesture dead)\n");
    if (shared_input_open(&shared_input) != 0)
        std::fprintf(stderr, "shared input: pel_ctrl_open failed (errno %d) — legacy-only mode\n",
                     shared_input.open_errno);
    view_state.link_state = LinkState::Waiting;
    view_state.profile = Profile::Rc;
    return 0;
}

static void poll_inputs(int32_t now) {
    rclink_receive(&legacy_link);
    view_poll_shared(&view_state, &shared_input);
    keys_step();
    view_arbitrate(&view_state, &shared_input, &legacy_link, now);
}

static void draw_frame(LoopState* loop, int32_t now) {
    fb_begin_frame(&frame_pages, &main_canvas);
    render_frame(&main_canvas, &bitmap_font, &view_state);
    if (fb_flip(&frame_pages) == FbFlip::GiveUp) orderly_exit();

    int32_t frame_ms = ms_since(now_ms(), now);
    if (frame_ms > render_stats.max_ms) render_stats.max_ms = frame_ms;
    if (frame_ms > loop->window_max_ms) loop->window_max_ms = frame_ms;
    loop->window_sum_ms += frame_ms;
    loop->window_frames++;
    render_stats.frames = loop->window_frames;
    render_stats.avg_ms =
        static_cast<int32_t>(loop->window_sum_ms / static_cast<int32_t>(loop->window_frames));

    // Input that arrived while the frame was drawn is taken before the pass sleeps.
    poll_inputs(now_ms());
    loop->last_frame_ms = now;
}

static void report_stats(LoopState* loop, int32_t now) {
    long avg =
        loop->window_frames ? loop->window_sum_ms / static_cast<int32_t>(loop->window_frames) : 0;
    std::fprintf(stderr, "render: max %ld ms avg %ld ms frames %u (%dx%d period %ld ms)\n",
                 static_cast<long>(loop->window_max_ms), avg, loop->window_frames,
                 frame_pages.width, frame_pages.height, static_cast<long>(FRAME_PERIOD_MS));
    loop->window_max_ms = -1;
    loop->window_frames = 0;
    loop->window_sum_ms = 0;
    loop->window_start_ms = now;
}

// A loop timer is due when its period has passed since it last fired. The timers start at 0,
// not at the start-up time; a clock that already reads negative (more than 24.8 days of uptime)
// is then more than 2^31 ms past that 0, which the signed difference shows as negative. Every
// later timestamp comes from an earlier reading, so a negative difference means only that.
static bool loop_due(int32_t now, int32_t since, int32_t period) {
    int32_t elapsed = ms_since(now, since);
    return elapsed >= period || elapsed < 0;
}

void loop_pass(LoopState* loop) {
    int32_t now = now_ms();
    if (legacy_link.fd < 0 && loop_due(now, loop->last_bind_attempt_ms, RCLINK_REBIND_MS)) {
        loop->last_bind_attempt_ms = now;
        rclink_bind(&legacy_link);
    }
    poll_inputs(now);
    if (loop_due(now, loop->last_frame_ms, FRAME_PERIOD_MS)) draw_frame(loop, now);
    if (loop_due(now, loop->window_start_ms, STATS_PERIOD_MS)) report_stats(loop, now);
    os_usleep(LOOP_SLEEP_US);
}

int monitor_main() {
    int refused = monitor_start();
    if (refused) return refused;
    LoopState loop;
    for (;;) loop_pass(&loop);
}

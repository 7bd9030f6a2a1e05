#include "app/keys_step.h"
#include "app/monitor.h"
#include "child_exit.h"
#include "device/buzzer.h"
#include "device/instance_lock.h"
#include "device/keys.h"
#include "device_log.h"
#include "display/canvas.h"
#include "display/framebuffer.h"
#include "emu/emu.h"
#include "emu/png.h"
#include "fb_fixture.h"
#include "link/arbitration.h"
#include "link/rclink.h"
#include "link/shared_input.h"
#include "os/clock.h"
#include "test_program.h"
#include "udp.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t WRAP_MS = int64_t{1} << 31; // now_ms turns negative here
constexpr int64_t FULL_WRAP_MS = int64_t{1} << 32;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string stats_line(long max, long avg, unsigned frames, int w = 1920, int h = 1080) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "render: max %ld ms avg %ld ms frames %u (%dx%d period 100 ms)\n", max, avg,
                  frames, w, h);
    return line;
}

struct LoopTest : ::testing::Test {
    std::optional<TestProgram> run;
    Program* p = nullptr;

    void SetUp() override { fresh(EMU_DEFAULT_START_MS); }

    // A new run of the program, the one before it gone; the clock at start_ms.
    void fresh(int64_t start_ms) {
        run.reset();
        run.emplace(start_ms);
        p = &*run;
    }
    // Start-up that must succeed; what it printed.
    std::string start() {
        ::testing::internal::CaptureStderr();
        int rc = monitor_start(p);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 0) << err;
        return err;
    }
    // One pass at the clock's reading, which must go on; true when it drew a frame (every frame
    // pass moves last_frame_ms to its own, always newer, clock reading).
    bool pass() {
        int32_t before = p->loop.last_frame_ms;
        EXPECT_EQ(loop_pass(p, now_ms()), PassOutcome::GoOn);
        return p->loop.last_frame_ms != before;
    }
    // Passes until one says stop: what it said, or GoOn when none did within the limit.
    PassOutcome pass_until_stop(int limit = 1000) {
        for (int n = 0; n < limit; ++n) {
            PassOutcome outcome = loop_pass(p, now_ms());
            if (outcome != PassOutcome::GoOn) return outcome;
        }
        return PassOutcome::GoOn;
    }
    // Passes until one draws a frame; how many it took.
    int passes_to_frame(int limit = 1000) {
        for (int n = 1; n <= limit; ++n)
            if (pass()) return n;
        ADD_FAILURE() << "no frame in " << limit << " passes";
        return -1;
    }
};

// The goggles as the process left them, with the buzzer writes from the pwm_from-th on.
std::string goggles_left(const EmuGoggles& goggles, uint64_t pwm_from) {
    const EmuFbStats& fb = goggles.fb_model.stats;
    std::string said = "yoffset " + std::to_string(fb.yoffset) +
                       ", pans to 0: " + std::to_string(fb.pans_to_zero) + ", goggles' page " +
                       (emu_fb_gui_page_intact(goggles.fb_model) ? "intact" : "WRITTEN") +
                       ", buzzer:";
    for (const std::string& write : pwm_writes_since(goggles, pwm_from)) said += " " + write + ";";
    return said;
}

// The stop signal's handler, in a forked child that ends through it.
ChildExit stopped_by(EmuGoggles* goggles, int signo, uint64_t pwm_from) {
    return run_to_exit_in_child(
        goggles, [signo] { on_stop_signal(signo); },
        [goggles, pwm_from] { return goggles_left(*goggles, pwm_from); });
}

bool handler_is_stop(int signo) {
    struct sigaction sa = {};
    sigaction(signo, nullptr, &sa);
    return sa.sa_handler == on_stop_signal;
}

TEST_F(LoopTest, StartUpSetsTheViewAndInstallsTheStopHandlers) {
    std::string err = start();
    EXPECT_TRUE(contains(err, "fb0: 1920x1080 scale=1.5 mode=dual @1080/@2160")) << err;
    // Every signal that would end the process leaves through the orderly exit, with all of them
    // held back while it runs; a failed write raises nothing; a fault of the program's own is
    // not taken for a request to stop.
    std::vector<int> stop = {SIGTERM,   SIGINT,  SIGHUP, SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
                             SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSTKFLT, SIGXCPU};
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) stop.push_back(signo);
    for (int signo : stop) {
        SCOPED_TRACE(signo);
        struct sigaction sa = {};
        ASSERT_EQ(sigaction(signo, nullptr, &sa), 0);
        EXPECT_EQ(sa.sa_handler, on_stop_signal);
        for (int other : stop) EXPECT_EQ(sigismember(&sa.sa_mask, other), 1) << other;
    }
    for (int signo : {SIGPIPE, SIGXFSZ}) {
        struct sigaction sa = {};
        sigaction(signo, nullptr, &sa);
        EXPECT_EQ(sa.sa_handler, SIG_IGN) << signo;
    }
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGCHLD, SIGCONT})
        EXPECT_FALSE(handler_is_stop(signo)) << signo;
    EXPECT_EQ(p->view.link_state, LinkState::Waiting);
    EXPECT_EQ(p->view.profile, Profile::Rc);
    // Nothing is drawn or panned before the loop.
    EXPECT_EQ(p->canvas.pixels, nullptr);
    EXPECT_EQ(run->goggles.fb_model.stats.frame_pans_ok, 0);
}

// Started as nohup and a shell's background job start it: the ignores of the added stop signals
// are kept, and the program runs on through them; SIGTERM and SIGINT are the program's whatever
// they were.
TEST_F(LoopTest, StartUpKeepsAnInheritedIgnoreOfTheAddedStopSignals) {
    for (int signo : {SIGHUP, SIGQUIT, SIGTERM, SIGINT}) std::signal(signo, SIG_IGN);
    start();
    for (int signo : {SIGHUP, SIGQUIT}) {
        struct sigaction sa = {};
        sigaction(signo, nullptr, &sa);
        // Raised below: a handler there would end this test process.
        ASSERT_EQ(sa.sa_handler, SIG_IGN) << signo;
    }
    for (int signo : {SIGTERM, SIGINT, SIGUSR1, SIGPWR, SIGRTMIN})
        EXPECT_TRUE(handler_is_stop(signo)) << signo;
    EXPECT_TRUE(pass());
    std::raise(SIGHUP);
    std::raise(SIGQUIT);
    EXPECT_EQ(pass_until_stop(20), PassOutcome::GoOn);
    EXPECT_GT(run->goggles.fb_model.stats.frame_pans_ok, 0);
}

TEST_F(LoopTest, AFramebufferRefusalEndsStartUpWithStatusOneBeforeTheHandlers) {
    void (*refusals[])(EmuGoggles&) = {
        [](EmuGoggles& g) { g.fb.present = false; },
        [](EmuGoggles& g) { g.fb.var.bits_per_pixel = 16; },
        [](EmuGoggles& g) { g.fb.unlock_yres_virtual = 2160; },
    };
    for (auto refuse : refusals) {
        fresh(EMU_DEFAULT_START_MS);
        refuse(run->goggles);
        ::testing::internal::CaptureStderr();
        int rc = monitor_start(p);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 1) << err;
        EXPECT_FALSE(handler_is_stop(SIGTERM));
        EXPECT_FALSE(handler_is_stop(SIGINT));
        EXPECT_EQ(run->goggles.fb_model.stats.open_descriptors, 0);
        EXPECT_TRUE(emu_fb_gui_page_intact(run->goggles.fb_model));
    }
}

TEST_F(LoopTest, AModeGateRefusalEndsStartUpWithStatusTwoTouchingNothingElse) {
    emu_i2c_set_mode(&run->goggles.i2c, EMU_I2C_HDMI);
    ::testing::internal::CaptureStderr();
    int rc = monitor_start(p);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 2) << err;
    EXPECT_EQ(run->goggles.fb_model.stats.opens, 0);
    EXPECT_EQ(run->goggles.fb_model.stats.ioctls, 0);
    EXPECT_EQ(emu_pwm_stats(run->goggles.pwm_model, run->goggles.core).open_attempts, 0);
    EXPECT_EQ(emu_pwm_write_total(run->goggles.pwm_model), 0u);
    EXPECT_EQ(run->goggles.lock_model.stats.opens, 0);
    EXPECT_FALSE(handler_is_stop(SIGTERM));
    EXPECT_FALSE(contains(err, "fb0")) << err;
}

// Without the keys the program still starts and draws, and keys held on the goggles do
// nothing: no tone, no exit, no other view. Only a signal can end it then.
TEST_F(LoopTest, WithoutKeysTheLoopRunsAndASignalStillEndsIt) {
    run->goggles.adc.present = false;
    ASSERT_TRUE(emu_adc_add_keys(&run->goggles.adc, "play@0-4000,middle@4100-4200"));
    std::string err = start();
    EXPECT_TRUE(contains(err, "keys: ADC open fail (exit gesture dead)\n")) << err;
    uint64_t pwm_writes = emu_pwm_write_total(run->goggles.pwm_model);
    int frames = 0;
    for (int i = 0; i < 250; ++i) frames += pass(); // 5000 ms
    EXPECT_EQ(frames, 50);
    EXPECT_EQ(emu_pwm_write_total(run->goggles.pwm_model), pwm_writes);
    EXPECT_EQ(adc_access_total(run->goggles), 0u);
    EXPECT_FALSE(p->gesture.holding);
    EXPECT_FALSE(p->diag_view);
    ChildExit end = stopped_by(&run->goggles, SIGTERM, pwm_writes);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.said, "yoffset 0, pans to 0: 1, goggles' page intact, buzzer: duty_cycle 0 -> "
                        "EINVAL; enable 0 -> EINVAL;");
}

// The loop's stamps start at 0. What the first pass does therefore depends on where the
// clock stands: a few seconds after boot, long after, or past the 32-bit wrap.
TEST_F(LoopTest, FirstPassDrawsBindsAndReportsByWhereTheClockStands) {
    struct {
        int64_t start_ms;
        bool frame, bind, report;
    } cases[] = {
        {EMU_DEFAULT_START_MS, true, true, true},
        {1000, true, true, false}, // report only once the clock reads 5000
        {50, false, false, false},
        {WRAP_MS - 10, true, true, true},
        // Past 2^31 ms of uptime the clock reads negative; the stamps' zero is then long past,
        // not in the future.
        {WRAP_MS + 10, true, true, true},
        {FULL_WRAP_MS - 1000, true, true, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::Message() << "clock at " << t.start_ms << " ms");
        fresh(t.start_ms);
        start();
        uint64_t sleeps = emu_sleep_count(run->goggles);
        int64_t slept = emu_slept_us(run->goggles);
        ::testing::internal::CaptureStderr();
        bool drew = pass();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(drew, t.frame);
        EXPECT_EQ(run->goggles.fb_model.stats.frame_pans_ok, t.frame ? 1 : 0);
        EXPECT_EQ(p->legacy.fd >= 0 || p->legacy.bind_failures > 0, t.bind);
        EXPECT_EQ(contains(err, "render: "), t.report) << err;
        if (t.report) {
            EXPECT_TRUE(contains(err, stats_line(0, 0, 1))) << err;
        }
        // The pass ends with its one 20 ms sleep.
        EXPECT_EQ(emu_sleep_count(run->goggles) - sleeps, 1u);
        EXPECT_EQ(emu_slept_us(run->goggles) - slept, 20000);
    }
}

// A frame comes on the first pass at least 100 ms after the last frame's pass.
TEST_F(LoopTest, FramesComeOnTheFirstPassThatReaches100Ms) {
    struct {
        int64_t work_us; // extra time each pass takes besides its 20 ms sleep
        int every;       // passes from one frame to the next
    } cases[] = {{0, 5}, {5000, 4}, {14000, 3}, {30000, 2}, {80000, 1}};
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::Message() << "work " << t.work_us << " us");
        fresh(EMU_DEFAULT_START_MS);
        start();
        ASSERT_TRUE(pass());
        for (int frame = 0; frame < 10; ++frame) {
            int n = 0;
            do {
                emu_clock_advance_us(&run->goggles, t.work_us);
                ++n;
            } while (!pass() && n < 20);
            ASSERT_EQ(n, t.every) << "frame " << frame;
        }
    }
}

TEST_F(LoopTest, RenderStatsAndTheStatisticsLine) {
    start();
    // Each pan takes this long, which makes the frame times.
    run->goggles.fb.pan_delay_us = 3000;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(pass());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, stats_line(3, 3, 1))) << err;
    EXPECT_EQ(p->stats.max_ms, 3);
    EXPECT_EQ(p->stats.frames, 1u);
    EXPECT_EQ(p->stats.avg_ms, 3);
    const int32_t window_start = p->loop.window_start_ms;

    // The report reset the window: these two frames start a new one.
    run->goggles.fb.pan_delay_us = 7000;
    passes_to_frame();
    EXPECT_EQ(p->stats.max_ms, 7);
    EXPECT_EQ(p->stats.frames, 1u);
    EXPECT_EQ(p->stats.avg_ms, 7);
    run->goggles.fb.pan_delay_us = 2000;
    passes_to_frame();
    EXPECT_EQ(p->stats.max_ms, 7); // only ever grows
    EXPECT_EQ(p->stats.frames, 2u);
    EXPECT_EQ(p->stats.avg_ms, 4); // (7 + 2) / 2, integer division

    // Quick frames up to the next report, 5000 ms after the last one.
    run->goggles.fb.pan_delay_us = 1000;
    unsigned frames = 2;
    long sum = 9;
    ::testing::internal::CaptureStderr();
    for (;;) {
        bool reports = ms_since(now_ms(), window_start) >= 5000;
        if (pass()) ++frames, sum += 1;
        if (reports) break;
        ASSERT_LT(frames, 100u);
    }
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, stats_line(7, sum / frames, frames))) << err;
    EXPECT_EQ(err.find("render: "), err.rfind("render: ")) << err;
    EXPECT_EQ(p->stats.max_ms, 7);

    // The first frame after a report counts from 1 again; the longest frame stays.
    passes_to_frame();
    EXPECT_EQ(p->stats.frames, 1u);
    EXPECT_EQ(p->stats.avg_ms, 1);
    EXPECT_EQ(p->stats.max_ms, 7);

    // The next report covers only its own window.
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i) pass();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "render: max 1 ms avg 1 ms frames ")) << err;
}

TEST_F(LoopTest, StatisticsLineAtScaleOneNamesTheDisplaySize) {
    emu_fb_set_size(&run->goggles.fb, 1280, 720);
    start();
    ::testing::internal::CaptureStderr();
    pass();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, stats_line(0, 0, 1, 1280, 720))) << err;
}

// All three timers across the 32-bit wrap: frames every fifth pass, bind attempts every 25th
// (500 ms, the port being held elsewhere) and reports every 250th (5000 ms).
TEST_F(LoopTest, TimersKeepTheirPeriodsAcrossTheClockWrap) {
    fresh(WRAP_MS - 2000);
    UdpSocket blocker("0.0.0.0", RCLINK_PORT);
    ASSERT_TRUE(blocker.ok());
    start();
    std::vector<int> frame_passes, bind_passes, report_passes;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 600; ++i) {
        int32_t failures = p->legacy.bind_failures;
        int32_t window = p->loop.window_start_ms;
        if (pass()) frame_passes.push_back(i);
        if (p->legacy.bind_failures != failures) bind_passes.push_back(i);
        if (p->loop.window_start_ms != window || i == 0) report_passes.push_back(i);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_LT(now_ms(), 0); // the run really crossed the wrap
    ASSERT_EQ(frame_passes.size(), 120u);
    for (size_t k = 0; k < frame_passes.size(); ++k) ASSERT_EQ(frame_passes[k], 5 * int(k));
    ASSERT_EQ(bind_passes.size(), 24u);
    for (size_t k = 0; k < bind_passes.size(); ++k) ASSERT_EQ(bind_passes[k], 25 * int(k));
    EXPECT_EQ(report_passes, (std::vector<int>{0, 250, 500}));
    EXPECT_TRUE(contains(err, stats_line(0, 0, 50))) << err;
}

// What start-up and the loop opened is closed again, and the next program in the process finds
// the goggles and both ports free.
TEST_F(LoopTest, MonitorCloseLeavesNothingOpen) {
    start();
    while (!pass()) {
    }
    ASSERT_GE(p->legacy.fd, 0);
    ASSERT_GE(p->shared.ctrl.fd, 0);
    ASSERT_EQ(run->goggles.fb_model.stats.open_descriptors, 1);
    monitor_close(p);
    EXPECT_EQ(p->legacy.fd, -1);
    EXPECT_EQ(p->shared.ctrl.fd, -1);
    EXPECT_EQ(p->pages.fd, -1);
    EXPECT_EQ(p->lock.fd, -1);
    EXPECT_EQ(run->goggles.fb_model.stats.open_descriptors, 0);
    InstanceLock next;
    EXPECT_EQ(instance_lock_take(&next), InstanceLockResult::Held);
    LegacyLinkState legacy;
    ::testing::internal::CaptureStderr();
    rclink_bind(&legacy);
    ::testing::internal::GetCapturedStderr();
    EXPECT_GE(legacy.fd, 0) << "the legacy port is still taken";
    monitor_close(p); // twice: nothing more to close
    if (legacy.fd >= 0) ::close(legacy.fd);
}

TEST_F(LoopTest, StopSignalAfterAFramePanRestoresTheGogglesPage) {
    start();
    for (int i = 0; i < 7; ++i) pass(); // two frames: 1080, then 2160
    ASSERT_EQ(run->goggles.fb_model.stats.yoffset, 2160);
    ChildExit end = run_to_exit_in_child(
        &run->goggles, [] { on_stop_signal(SIGTERM); },
        [this, writes = emu_pwm_write_total(run->goggles.pwm_model)] {
            return goggles_left(run->goggles, writes) + " shown before: " +
                   std::to_string(run->goggles.fb_model.stats.shown_before_exit);
        });
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.said, "yoffset 0, pans to 0: 1, goggles' page intact, buzzer: duty_cycle 0 -> "
                        "EINVAL; enable 0 -> EINVAL; shown before: 2160");
}

TEST_F(LoopTest, StopSignalBeforeAnyGoodPanLeavesTheDisplayAlone) {
    run->goggles.fb.fail_pans = 1000;
    start();
    for (int i = 0; i < 30; ++i) pass();
    ASSERT_EQ(run->goggles.fb_model.stats.frame_pans_failed, 6);
    ChildExit end = run_to_exit_in_child(
        &run->goggles, [] { on_stop_signal(SIGINT); },
        [this, writes = emu_pwm_write_total(run->goggles.pwm_model),
         ioctls = run->goggles.fb_model.stats.ioctls] {
            return goggles_left(run->goggles, writes) +
                   " pan requests: " + std::to_string(run->goggles.fb_model.stats.ioctls - ioctls);
        });
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.said, "yoffset 0, pans to 0: 0, goggles' page intact, buzzer: duty_cycle 0 -> "
                        "EINVAL; enable 0 -> EINVAL; pan requests: 0");
}

// A pass says stop after the exit hold's final beep, and at the fiftieth frame pan in a row that
// fails, at once: nothing more of the pass runs, not even its sleep. The orderly exit, which
// monitor_main then performs, leaves the buzzer silent and the goggles' page on screen.
TEST_F(LoopTest, TheExitHoldAndThePanGiveUpSayStop) {
    ASSERT_TRUE(emu_adc_add_span(&run->goggles.adc, 0, 60000, EMU_ADC_RAW_PLAY));
    start();
    EXPECT_EQ(pass_until_stop(), PassOutcome::ExitHold);
    // The hold from the first pass, then the final beep's 100 ms.
    EXPECT_GE(emu_clock_us(run->goggles) / 1000 - EMU_DEFAULT_START_MS, EXIT_HOLD_MS + 100);
    uint64_t sleeps = emu_sleep_count(run->goggles);
    uint64_t writes = emu_pwm_write_total(run->goggles.pwm_model);
    ASSERT_GE(writes, 5u);
    // The final beep from its tone to its silence.
    EXPECT_EQ(pwm_writes_since(run->goggles, writes - 5),
              (std::vector<std::string>{"period 588235", "duty_cycle 294117", "enable 1",
                                        "duty_cycle 0", "enable 0"}));
    orderly_stop(p);
    EXPECT_EQ(pwm_writes_since(run->goggles, writes),
              (std::vector<std::string>{"duty_cycle 0", "enable 0"}));
    EXPECT_EQ(run->goggles.fb_model.stats.pans_to_zero, 1);
    EXPECT_EQ(run->goggles.fb_model.stats.yoffset, 0);
    EXPECT_TRUE(emu_fb_gui_page_intact(run->goggles.fb_model));
    EXPECT_EQ(emu_sleep_count(run->goggles), sleeps);

    fresh(EMU_DEFAULT_START_MS);
    run->goggles.fb.fail_pans = 1000;
    start();
    ::testing::internal::CaptureStderr();
    int frames_before = -1;
    PassOutcome outcome = PassOutcome::GoOn;
    for (int i = 0; i < 1000 && outcome == PassOutcome::GoOn; ++i) {
        frames_before = static_cast<int>(p->stats.frames);
        outcome = loop_pass(p, now_ms());
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, PassOutcome::PanGiveUp);
    EXPECT_TRUE(contains(err, "PAN keeps failing — SAFE EXIT (PAN0)\n")) << err;
    EXPECT_EQ(run->goggles.fb_model.stats.frame_pans_failed, FB_PAN_GIVE_UP);
    // The pass that gave up counted no frame.
    EXPECT_EQ(static_cast<int>(p->stats.frames), frames_before);
    writes = emu_pwm_write_total(run->goggles.pwm_model);
    orderly_stop(p);
    // The channel never played: the kernel refuses the "0"s on its period of 0.
    EXPECT_EQ(pwm_writes_since(run->goggles, writes),
              (std::vector<std::string>{"duty_cycle 0 -> EINVAL", "enable 0 -> EINVAL"}));
    EXPECT_EQ(run->goggles.fb_model.stats.pans_to_zero, 0); // nothing of ours was ever shown
    EXPECT_TRUE(emu_fb_gui_page_intact(run->goggles.fb_model));
}

// The program as the goggles run it: monitor_main leaves through the orderly exit, with status
// 0, once a pass says stop, and returns a start-up refusal as it is.
TEST_F(LoopTest, MonitorMainEndsThroughTheOrderlyExit) {
    void (*stops[])(EmuGoggles&) = {
        [](EmuGoggles& g) { ASSERT_TRUE(emu_adc_add_span(&g.adc, 0, 60000, EMU_ADC_RAW_PLAY)); },
        [](EmuGoggles& g) { g.fb.fail_pans = 1000; },
    };
    const char* left[] = {"yoffset 0, pans to 0: 1, goggles' page intact, buzzer: off",
                          "yoffset 0, pans to 0: 0, goggles' page intact, buzzer: off"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        fresh(EMU_DEFAULT_START_MS);
        stops[i](run->goggles);
        ChildExit end = run_to_exit_in_child(
            &run->goggles,
            [this] {
                // The program's lines are not what this test reads.
                std::FILE* null = std::freopen("/dev/null", "w", stderr);
                (void)null;
                monitor_main(p);
            },
            [this] {
                return goggles_left(run->goggles, emu_pwm_write_total(run->goggles.pwm_model)) +
                       (emu_pwm_state(run->goggles.pwm_model, run->goggles.pwm).enable != 0
                            ? " on"
                            : " off");
            });
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.said, left[i]);
    }

    fresh(EMU_DEFAULT_START_MS);
    emu_i2c_set_mode(&run->goggles.i2c, EMU_I2C_HDMI);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(monitor_main(p), 2);
    ::testing::internal::GetCapturedStderr();
}

// The frame time runs from the pass's clock reading to a fresh one after the pan: a key's
// settling wait in the first poll counts, the one in the poll after the pan does not.
TEST_F(LoopTest, TheFrameTimeRunsFromThePassReadingToTheEndOfThePan) {
    ASSERT_TRUE(emu_adc_add_span(&run->goggles.adc, 0, 60000,
                                 EMU_ADC_RAW_MIDDLE)); // each sample waits 9 ms
    run->goggles.fb.pan_delay_us = 3000;
    start();
    // The converter's first answer is its conversion before the first (none), so only the
    // second frame's first poll waits.
    for (int i = 0; i < 20 && p->stats.frames < 2; ++i) pass();
    ASSERT_EQ(p->stats.frames, 2u);
    EXPECT_EQ(p->stats.max_ms, 9 + 3);
}

// A person at the keys as the simulator's window is one: the next change of the keys at the
// first of the program's sleeps (the settling wait inside a key read is one too) after the
// program has read the converter's answer to the change before.
struct KeysPerson {
    std::vector<uint32_t> changes;
    size_t given = 0;
};
KeysPerson* keys_person = nullptr;

void keys_person_at_sleep(EmuGoggles& goggles) {
    KeysPerson& k = *keys_person;
    if (k.given < k.changes.size() && emu_adc_idle_seen(goggles.adc_model))
        emu_adc_set_idle(&goggles.adc_model, &goggles.adc, k.changes[k.given++]);
}

// MIDDLE pressed and released as fast as the keys are taken: each press switches the view, a
// release taken during the settling wait included, which the read after the wait (a conversion
// started before it) does not show.
TEST_F(LoopTest, EveryMiddlePressTakenAtTheKeysFirstChanceSwitchesTheView) {
    KeysPerson person;
    constexpr int PRESSES = 12;
    for (int i = 0; i < PRESSES; ++i) {
        person.changes.push_back(EMU_ADC_RAW_MIDDLE);
        person.changes.push_back(EMU_ADC_RAW_NONE);
    }
    keys_person = &person;
    run->goggles.sleep_hook = keys_person_at_sleep;
    start();
    int switches = 0;
    bool diag = p->diag_view;
    // Until every change is given and the last one read.
    for (int i = 0; i < 1000 && (person.given < person.changes.size() ||
                                 !emu_adc_idle_seen(run->goggles.adc_model));
         ++i) {
        pass();
        if (p->diag_view != diag) ++switches;
        diag = p->diag_view;
    }
    EXPECT_EQ(person.given, person.changes.size());
    EXPECT_EQ(switches, PRESSES);
    EXPECT_FALSE(p->diag_view);
}

// The real signal, through the handler monitor_start installed, in a child process that ends
// the way the program does.
TEST_F(LoopTest, RealSigtermDuringTheLoopExitsWithStatusZero) {
    // Forked, not re-executed: the goggles' test build runs under an emulator that cannot
    // exec the binary again.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            run->goggles.exit_hook = [](const EmuGoggles& goggles, int) {
                const EmuFbStats& s = goggles.fb_model.stats;
                std::fprintf(stderr, "model: yoffset=%d pans_to_zero=%d\n", s.yoffset,
                             s.pans_to_zero);
            };
            if (monitor_start(p) != 0) std::_Exit(9);
            for (int i = 0; i < 12; ++i) loop_pass(p, now_ms());
            std::raise(SIGTERM);
            std::_Exit(8); // the handler does not return
        },
        ::testing::ExitedWithCode(0), "model: yoffset=0 pans_to_zero=1");
}

// Thousands of passes in each page mode: frames are only ever drawn into a page that is not
// the goggles' own, and in dual mode never into the page on screen.
TEST_F(LoopTest, TheGogglesPageStaysIntactOverALongRun) {
    for (bool dual : {true, false}) {
        SCOPED_TRACE(dual ? "dual" : "single");
        fresh(EMU_DEFAULT_START_MS);
        if (!dual) run->goggles.fb.fix.smem_len = FB_TWO_PAGE_BYTES;
        run->goggles.fb.var.yoffset = 1080; // the goggles' page starts where frames will be drawn
        start();
        int frames = 0;
        for (int i = 0; i < 3000; ++i) {
            if (pass()) ++frames;
            if (dual)
                ASSERT_NE(p->pages.back_y, run->goggles.fb_model.stats.yoffset) << "pass " << i;
            else
                ASSERT_EQ(run->goggles.fb_model.stats.yoffset, 1080) << "pass " << i;
        }
        EXPECT_EQ(frames, 600);
        EXPECT_EQ(run->goggles.fb_model.stats.frame_pans_ok, dual ? 600 : 1);
        EXPECT_TRUE(emu_fb_gui_page_intact(run->goggles.fb_model));
        if (const char* dir = std::getenv("PELIAN_PNG_DIR")) {
            std::string path = std::string(dir) + (dual ? "/loop_dual.png" : "/loop_single.png");
            fb_write_png(run->goggles, path.c_str(), run->goggles.fb_model.stats.yoffset, 1920,
                         1080);
            fb_write_png(run->goggles, (std::string(dir) + "/gui_page.png").c_str(), 0, 1920, 1080);
        }
        ChildExit end = run_to_exit_in_child(
            &run->goggles, [] { on_stop_signal(SIGTERM); },
            [this] {
                return "yoffset " + std::to_string(run->goggles.fb_model.stats.yoffset) +
                       (emu_fb_gui_page_intact(run->goggles.fb_model) ? ", goggles' page intact"
                                                                      : ", WRITTEN");
            });
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.said, "yoffset 0, goggles' page intact");
    }
}

} // namespace

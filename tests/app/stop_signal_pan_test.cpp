// A stop signal that arrives while the first frame pan is under way. A real driver waits for
// the vertical blank inside FBIOPAN_DISPLAY, so a signal sent then is delivered as the call
// returns. If the pan took effect, the program's page is on screen and the exit must give the
// screen back to the goggles; if it failed, nothing of the program's was ever shown and the
// exit must make no pan request at all.
#include "app/monitor.h"
#include "emu/emu.h"
#include "os/clock.h"
#include "test_program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

struct Mode {
    const char* name;
    uint32_t smem; // 0: the default three pages
    uint32_t virtual_height;
    uint32_t start_yoffset;
    bool pan_fails;
    int signo;
    int shown_at_exit; // the page on screen when the process ends
    int pans_to_zero;  // requests, the take-over's own included
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

class StopDuringFirstPan : public ::testing::TestWithParam<Mode> {};

TEST_P(StopDuringFirstPan, LeavesTheScreenToTheGogglesPage) {
    GTEST_FLAG_SET(death_test_style, "fast"); // forked: the armhf run cannot re-execute
    const Mode& m = GetParam();
    std::string expect = "model: yoffset=" + std::to_string(m.shown_at_exit) +
                         " frame_pans=" + std::to_string(m.pan_fails ? 0 : 1) + "/" +
                         std::to_string(m.pan_fails ? 1 : 0) +
                         " pans_to_zero=" + std::to_string(m.pans_to_zero) + "\n";
    EXPECT_EXIT(
        {
            TestProgram p;
            if (m.smem) p.goggles.fb.fix.smem_len = m.smem;
            p.goggles.fb.var.yres_virtual = m.virtual_height;
            p.goggles.fb.var.yoffset = m.start_yoffset;
            p.goggles.fb.fail_pans = m.pan_fails ? 1 : 0;
            p.goggles.fb.signal_during_pan = m.signo;
            p.goggles.exit_hook = [](const EmuGoggles& goggles, int) {
                const EmuFbStats& s = goggles.fb_model.stats;
                std::fprintf(stderr, "model: yoffset=%d frame_pans=%d/%d pans_to_zero=%d\n",
                             s.yoffset, s.frame_pans_ok, s.frame_pans_failed, s.pans_to_zero);
            };
            if (monitor_start(&p) != 0) std::_Exit(9);
            loop_pass(&p, now_ms()); // draws and pans the first frame
            std::_Exit(8);           // the handler does not return
        },
        ::testing::ExitedWithCode(0), expect);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StopDuringFirstPan,
    // A pan that took effect is followed by the pan back to 0; a failed one by no request.
    ::testing::Values(Mode{"dual", 0, 2160, 0, false, SIGTERM, 0, 1},
                      Mode{"dual_from_1080", 0, 2160, 1080, false, SIGTERM, 0, 1},
                      Mode{"dual_from_2160", 0, 3240, 2160, false, SIGINT, 0, 1},
                      Mode{"single", 16588800, 2160, 0, false, SIGTERM, 0, 1},
                      Mode{"dual_pan_fails", 0, 2160, 0, true, SIGINT, 0, 0},
                      Mode{"dual_from_2160_pan_fails", 0, 3240, 2160, true, SIGTERM, 2160, 0},
                      // The take-over moved the goggles' page off 1080 to 0: one request.
                      Mode{"single_from_1080_pan_fails", 16588800, 2160, 1080, true, SIGINT, 0, 1},
                      // Any other stop signal waits for the pan's bookkeeping just the same.
                      Mode{"dual_hangup", 0, 2160, 0, false, SIGHUP, 0, 1},
                      Mode{"dual_realtime", 0, 3240, 2160, false, SIGRTMIN, 0, 1},
                      Mode{"dual_pan_fails_quit", 0, 2160, 0, true, SIGQUIT, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// A stop signal that arrives while the first frame pan is under way. A real driver waits for
// the vertical blank inside FBIOPAN_DISPLAY, so a SIGTERM sent then is delivered as the call
// returns: the pan has taken effect, the program's page is on screen, and the handler runs
// before the code after the call. The exit must still give the screen back to the goggles.
#include "app/keys_step.h"
#include "app/monitor.h"
#include "device/buzzer.h"
#include "device/keys.h"
#include "emu/emu.h"
#include "fb_fixture.h"
#include "link/arbitration.h"
#include "link/rclink.h"
#include "link/shared_input.h"
#include "program_reset.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct Mode {
    const char* name;
    uint32_t smem; // 0: the default three pages
    uint32_t start_yoffset;
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

class StopDuringFirstPan : public ::testing::TestWithParam<Mode> {};

TEST_P(StopDuringFirstPan, ScreenGoesBackToTheGogglesPage) {
    GTEST_FLAG_SET(death_test_style, "fast"); // forked: the armhf run cannot re-execute
    EXPECT_EXIT(
        {
            program_reset(EMU_DEFAULT_START_MS);
            if (GetParam().smem) emu_fb.fix.smem_len = GetParam().smem;
            emu_fb.var.yoffset = GetParam().start_yoffset;
            emu_fb.signal_after_pan = SIGTERM;
            emu_set_exit_mode(EMU_EXIT_PROCESS, [](int) {
                std::fprintf(stderr, "model: yoffset=%d frame_pans=%d\n", emu_fb_stats().yoffset,
                             emu_fb_stats().frame_pans_ok);
            });
            if (monitor_start() != 0) std::_Exit(9);
            LoopState loop;
            loop_pass(&loop); // draws and pans the first frame
            std::_Exit(8);    // the handler does not return
        },
        ::testing::ExitedWithCode(0), "model: yoffset=0 frame_pans=1");
}

INSTANTIATE_TEST_SUITE_P(Modes, StopDuringFirstPan,
                         ::testing::Values(Mode{"dual", 0, 0}, Mode{"dual_from_1080", 0, 1080},
                                           Mode{"single", 16588800, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

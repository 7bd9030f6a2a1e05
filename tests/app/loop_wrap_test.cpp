#include "app/monitor.h"
#include "emu/emu.h"
#include "os/clock.h"
#include "test_program.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Started with more than 24.8 days of uptime the clock reads negative, so the loop's timers,
// which start at 0, look as if their 0 lay in the future. The first pass must still bind the
// legacy socket and draw; later periods are unchanged.
TEST(LoopWrap, StartWithANegativeClockBindsAndDrawsAtOnce) {
    struct Case {
        int64_t start_ms;
    };
    for (Case c : {Case{(int64_t{1} << 31) + 1000}, Case{(int64_t{1} << 32) - 60}}) {
        SCOPED_TRACE(c.start_ms);
        TestProgram p(c.start_ms);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(monitor_start(&p), 0);
        loop_pass(&p, now_ms());
        EXPECT_GE(p.legacy.fd, 0);
        EXPECT_EQ(p.goggles.fb_model.stats.frame_pans_ok, 1);
        EXPECT_EQ(p.stats.frames, 1u);
        // 100 ms later (five 20 ms passes) the next frame.
        for (int i = 0; i < 4; ++i) loop_pass(&p, now_ms());
        EXPECT_EQ(p.goggles.fb_model.stats.frame_pans_ok, 1);
        loop_pass(&p, now_ms());
        EXPECT_EQ(p.goggles.fb_model.stats.frame_pans_ok, 2);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("render: max 0 ms avg 0 ms frames 1 (1920x1080 period 100 ms)"),
                  std::string::npos)
            << err;
    }
}

} // namespace

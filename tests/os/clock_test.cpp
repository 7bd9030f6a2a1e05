/*
 * Checks that elapsed milliseconds stay right when the clock wraps past INT32_MAX.
 */
#include "emu/emu.h"
#include "os/clock.h"

#include <gtest/gtest.h>

TEST(Clock, ReadsTheVirtualClockInWrapping32BitMilliseconds) {
    EmuGoggles goggles((int64_t{1} << 31) - 5);
    EXPECT_EQ(now_ms(), INT32_MAX - 4);
    // 10000 us is 10 ms: 2^31 - 5 becomes 2^31 + 5, which wraps negative.
    emu_clock_advance_us(&goggles, 10000);
    EXPECT_EQ(now_ms(), INT32_MIN + 5);
    EXPECT_EQ(ms_since(now_ms(), INT32_MAX - 4), 10);
}

// The emulated goggles' lifetime: one pair in use at a time, found by the seam while they live,
// and the program's end of the process heard by their exit hook or refused.
#include "emu/emu.h"
#include "os/clock.h"
#include "os/os.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

namespace {

class EmuGogglesLife : public ::testing::Test {
  protected:
    // Forked, not re-executed: the goggles' test build runs under an emulator that cannot
    // exec the binary again.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(EmuGogglesLife, OnePairAtATimeAndTheSeamFindsTheOneThatLives) {
    std::optional<EmuGoggles> first{std::in_place, 5000};
    EXPECT_EQ(now_ms(), 5000);
    EXPECT_DEATH({ EmuGoggles second; }, "emulated goggles made while others are in use");

    first.reset();
    EXPECT_DEATH(now_ms(), "no emulated goggles in use");

    EmuGoggles next(7000);
    EXPECT_EQ(now_ms(), 7000);
}

TEST_F(EmuGogglesLife, TheProgramsEndIsHeardByTheHookOrRefused) {
    EmuGoggles goggles;
    EXPECT_EXIT(
        {
            goggles.exit_hook = [](const EmuGoggles&, int status) {
                std::fprintf(stderr, "heard %d\n", status);
            };
            os_exit(5);
        },
        ::testing::ExitedWithCode(5), "heard 5");
    // Without a hook nobody would see the status: a test process must not just end.
    EXPECT_EXIT(os_exit(0), ::testing::KilledBySignal(SIGABRT),
                "os_exit\\(0\\) on goggles with no exit hook");
}

} // namespace

#include "device/buzzer.h"

#include "device_log.h"
#include "emu/emu.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class BuzzerPwm : public ::testing::Test {
  protected:
    Buzzer buzzer;

    void SetUp() override {
        emu_reset();
        buzzer = {};
    }
    // Writes made by fn, with no PWM file left open afterwards.
    template <class Fn> Lines writes_of(Fn fn) {
        uint64_t first = emu_pwm_write_total();
        fn();
        EXPECT_EQ(emu_pwm_stats().open_files, 0);
        return pwm_writes_since(first);
    }
};

} // namespace

TEST_F(BuzzerPwm, InitClaimsTheChannel) {
    struct Case {
        EmuPwmExport mode;
        int32_t result;
        Lines writes;
    };
    const Case cases[] = {
        {EMU_PWM_EXPORT_OK, 0, {"export 7", "enable 0", "duty_cycle 0"}},
        // a second run finds the channel exported: as good as claiming it
        {EMU_PWM_EXPORT_EBUSY, 0, {"export 7 -> EBUSY", "enable 0", "duty_cycle 0"}},
        {EMU_PWM_EXPORT_EBUSY_OPEN, 0, {"enable 0", "duty_cycle 0"}},
        {EMU_PWM_EXPORT_EINVAL, -1, {"export 7 -> EINVAL"}},
        {EMU_PWM_MISSING, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("export mode " + std::to_string(c.mode));
        SetUp();
        emu_pwm.mode = c.mode;
        int32_t result = 0;
        EXPECT_EQ(writes_of([&] { result = buzzer_init(&buzzer); }), c.writes);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(buzzer.ready, c.result == 0);
        EXPECT_EQ(emu_pwm_stats().open_flags, O_WRONLY);
    }
}

TEST_F(BuzzerPwm, ToneFromSilenceEnablesOnceThenRampRewritesPeriodAndDuty) {
    ASSERT_EQ(buzzer_init(&buzzer), 0);
    EXPECT_EQ(writes_of([&] { buzzer_hold_start(&buzzer); }),
              (Lines{"period 2500000", "duty_cycle 1250000", "enable 1"}));
    EXPECT_EQ(buzzer.freq_hz, 400u);
    EXPECT_EQ(writes_of([&] { buzzer_hold_ramp(&buzzer, 3); }),
              (Lines{"period 2493765", "duty_cycle 1246882"}));
    EmuPwmState s = emu_pwm_state();
    EXPECT_EQ(s.enable, 1u);
    EXPECT_EQ(s.period_ns, 2493765u);
    EXPECT_EQ(writes_of([&] { buzzer_tone(&buzzer, 0); }), Lines{});
    EXPECT_EQ(buzzer.freq_hz, 401u);
}

TEST_F(BuzzerPwm, RampFrequencyPeriodAndDuty) {
    struct Case {
        uint32_t t_ms;
        uint32_t hz;
        uint32_t period;
        uint32_t duty;
    };
    const Case cases[] = {
        {0, 400, 2500000, 1250000},         {1, 400, 2500000, 1250000},
        {2, 400, 2500000, 1250000},         {3, 401, 2493765, 1246882},
        {1500, 950, 1052631, 526315},       {2999, 1499, 667111, 333555},
        {3000, 1500, 666666, 333333},       {5000, 1500, 666666, 333333},
        {UINT32_MAX, 1500, 666666, 333333},
    };
    ASSERT_EQ(buzzer_init(&buzzer), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("t " + std::to_string(c.t_ms));
        // Already at that pitch: the driver refuses a period shorter than the duty in force,
        // so a real ramp never jumps far in one step. The files are rewritten all the same.
        buzzer_tone(&buzzer, c.hz);
        EXPECT_EQ(
            writes_of([&] { buzzer_hold_ramp(&buzzer, c.t_ms); }),
            (Lines{"period " + std::to_string(c.period), "duty_cycle " + std::to_string(c.duty)}));
        EXPECT_EQ(buzzer.freq_hz, c.hz);
    }
}

TEST_F(BuzzerPwm, FinalBeepStartsFromSilenceAndEndsSilent) {
    ASSERT_EQ(buzzer_init(&buzzer), 0);
    buzzer_tone(&buzzer, 1500);
    uint64_t first = emu_pwm_write_total();
    EXPECT_EQ(writes_of([&] { buzzer_final_beep(&buzzer); }),
              (Lines{"duty_cycle 0", "enable 0", "period 588235", "duty_cycle 294117", "enable 1",
                     "duty_cycle 0", "enable 0"}));
    EXPECT_EQ(emu_pwm_write_at(first + 5).at_us - emu_pwm_write_at(first + 4).at_us, 100000);
    EXPECT_EQ(emu_slept_us(), 100000);
    EXPECT_EQ(buzzer.freq_hz, 0u);
    EXPECT_EQ(emu_pwm_state().enable, 0u);
    EXPECT_EQ(emu_pwm_state().duty_ns, 0u);
}

TEST_F(BuzzerPwm, HoldStopSilencesOnlyAPlayingTone) {
    ASSERT_EQ(buzzer_init(&buzzer), 0);
    EXPECT_EQ(writes_of([&] { buzzer_hold_stop(&buzzer); }), Lines{});
    buzzer_hold_start(&buzzer);
    EXPECT_EQ(writes_of([&] { buzzer_hold_stop(&buzzer); }), (Lines{"duty_cycle 0", "enable 0"}));
    EXPECT_EQ(buzzer.freq_hz, 0u);
    EXPECT_EQ(writes_of([&] { buzzer_hold_stop(&buzzer); }), Lines{});
}

TEST_F(BuzzerPwm, UnclaimedChannelPlaysNothingButOffStillWrites) {
    // channel exported by someone else, but never claimed by this run
    emu_pwm.mode = EMU_PWM_EXPORT_EBUSY;
    EXPECT_EQ(writes_of([&] {
                  buzzer_hold_start(&buzzer);
                  buzzer_hold_ramp(&buzzer, 1500);
                  buzzer_tone(&buzzer, 1000);
                  buzzer_final_beep(&buzzer);
              }),
              Lines{});
    EXPECT_EQ(emu_sleep_count(), 0u);
    EXPECT_EQ(buzzer.freq_hz, 0u);
    EXPECT_EQ(writes_of([&] { buzzer_off(&buzzer); }), (Lines{"duty_cycle 0", "enable 0"}));

    // no controller at all: the two files are still tried
    SetUp();
    emu_pwm.mode = EMU_PWM_MISSING;
    EXPECT_EQ(buzzer_init(&buzzer), -1);
    int attempts = emu_pwm_stats().open_attempts;
    buzzer_off(&buzzer);
    EXPECT_EQ(emu_pwm_stats().open_attempts - attempts, 2);
}

TEST_F(BuzzerPwm, OffDoesNotLookAtReadyAndClearsTheFrequency) {
    // a failed file write still changes the record
    emu_pwm.mode = EMU_PWM_MISSING;
    buzzer.ready = true;
    buzzer_tone(&buzzer, 440);
    EXPECT_EQ(buzzer.freq_hz, 440u);
    buzzer.ready = false;
    buzzer_off(&buzzer);
    EXPECT_EQ(buzzer.freq_hz, 0u);
}

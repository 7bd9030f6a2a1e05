#include "device/buzzer.h"

#include "device_log.h"
#include "emu/emu.h"
#include "os/os.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class BuzzerPwm : public ::testing::Test {
  protected:
    std::optional<EmuGoggles> goggles;
    Buzzer buzzer;

    // Also called by a table's cases, each on records and goggles of its own.
    void SetUp() override {
        goggles.emplace();
        buzzer = {};
    }
    // Writes made by fn, with no PWM file left open afterwards.
    template <class Fn> Lines writes_of(Fn fn) {
        uint64_t first = emu_pwm_write_total(goggles->pwm_model);
        fn();
        EXPECT_EQ(emu_pwm_stats(goggles->pwm_model, goggles->core).open_files, 0);
        return pwm_writes_since(*goggles, first);
    }
};

// --- the sysfs PWM files themselves, by the kernel's rules ---

// One write as a program makes it: 0, or the errno it failed with.
int sysfs_write(const char* file, const std::string& text) {
    std::string path = std::string("/sys/class/pwm/pwmchip0/") + file;
    int fd = os_open(path.c_str(), O_WRONLY);
    if (fd < 0) return errno;
    ssize_t n = os_write(fd, text.data(), text.size());
    int err = n < 0 ? errno : 0;
    os_close(fd);
    if (!err) {
        EXPECT_EQ(n, static_cast<ssize_t>(text.size())) << file << " " << text;
    }
    return err;
}

struct PwmStep {
    const char* file; // under pwmchip0/
    const char* text;
    int error;
};

// Each write is judged on the whole state it would make: a period of 0 or a duty cycle longer
// than the period is refused, whatever the file.
const PwmStep PWM_RULES[] = {
    {"export", "7", 0},
    // fresh: no period yet, so even silencing is refused
    {"pwm7/enable", "0", EINVAL},
    {"pwm7/duty_cycle", "0", EINVAL},
    {"pwm7/period", "0", EINVAL},
    {"pwm7/enable", "1", EINVAL},
    {"pwm7/period", "2500000", 0},
    {"pwm7/duty_cycle", "2500001", EINVAL},
    {"pwm7/duty_cycle", "1250000", 0},
    // a period below the duty in force: the rising tone's hazard
    {"pwm7/period", "1249999", EINVAL},
    {"pwm7/period", "1250000", 0},
    {"pwm7/period", "0", EINVAL},
    {"pwm7/enable", "2", EINVAL},
    {"pwm7/enable", "-1", EINVAL},
    {"pwm7/enable", "1", 0},
    // kstrtou64 / kstrtoint with base 0
    {"pwm7/duty_cycle", "0x100000", 0},
    {"pwm7/duty_cycle", "010", 0}, // octal 8
    {"pwm7/duty_cycle", "+9", 0},
    {"pwm7/duty_cycle", "10\n", 0},
    {"pwm7/duty_cycle", "10\n\n", EINVAL},
    {"pwm7/duty_cycle", " 10", EINVAL},
    {"pwm7/duty_cycle", "", EINVAL},
    {"pwm7/duty_cycle", "09", EINVAL},
    {"pwm7/duty_cycle", "18446744073709551616", ERANGE},
    {"pwm7/period", "5000000000", 0}, // 64 bits
    {"pwm7/enable", "-0", 0},
    {"pwm7/enable", "2147483648", ERANGE},
    // the chip has 8 channels; one request each
    {"export", "8", ENODEV},
    {"export", "7", EBUSY},
    {"export", "0", 0},
    {"export", "0", EBUSY},
    {"export", "-1", EINVAL},
    {"export", "4294967296", ERANGE},
};

TEST(PwmSysfs, EveryWriteIsJudgedOnTheStateItMakes) {
    EmuGoggles goggles;
    for (const PwmStep& step : PWM_RULES) {
        SCOPED_TRACE(std::string(step.file) + " \"" + step.text + "\"");
        EmuPwmState before = emu_pwm_state(goggles.pwm_model, goggles.pwm);
        uint64_t applied = emu_pwm_applied_total(goggles.pwm_model);
        EXPECT_EQ(sysfs_write(step.file, step.text), step.error);
        if (step.error) {
            EmuPwmState after = emu_pwm_state(goggles.pwm_model, goggles.pwm);
            EXPECT_EQ(after.period_ns, before.period_ns);
            EXPECT_EQ(after.duty_ns, before.duty_ns);
            EXPECT_EQ(after.enable, before.enable);
            EXPECT_EQ(emu_pwm_applied_total(goggles.pwm_model), applied);
        }
    }
    EmuPwmState s = emu_pwm_state(goggles.pwm_model, goggles.pwm);
    EXPECT_EQ(s.period_ns, 5000000000u);
    EXPECT_EQ(s.duty_ns, 10u);
    EXPECT_EQ(s.enable, 0u);
}

TEST(PwmSysfs, OnlyAChangedStateReachesTheChip) {
    EmuGoggles goggles;
    ASSERT_EQ(sysfs_write("export", "7"), 0);
    uint64_t first = emu_pwm_applied_total(goggles.pwm_model);
    for (const char* period : {"1000000", "1000000", "1000000\n", "0xf4240"})
        EXPECT_EQ(sysfs_write("pwm7/period", period), 0) << period;
    EXPECT_EQ(sysfs_write("pwm7/enable", "0"), 0); // off already
    EXPECT_EQ(sysfs_write("pwm7/enable", "1"), 0);
    EXPECT_EQ(sysfs_write("pwm7/enable", "1"), 0);
    ASSERT_EQ(emu_pwm_applied_total(goggles.pwm_model) - first, 2u);
    EmuPwmApplied a = emu_pwm_applied_at(goggles.pwm_model, first);
    EXPECT_EQ(a.period_ns, 1000000u);
    EXPECT_EQ(a.enable, 0u);
    EXPECT_EQ(a.at_us, emu_clock_us(goggles));
    EXPECT_EQ(emu_pwm_applied_at(goggles.pwm_model, first + 1).enable, 1u);
}

} // namespace

TEST_F(BuzzerPwm, InitClaimsTheChannel) {
    struct Case {
        EmuPwmExport mode;
        int32_t result;
        Lines writes;
    };
    const Case cases[] = {
        // With no period set yet the kernel refuses even the silencing writes; nothing sounds.
        {EMU_PWM_EXPORT_OK, 0, {"export 7", "enable 0 -> EINVAL", "duty_cycle 0 -> EINVAL"}},
        // a second run finds the channel exported: as good as claiming it
        {EMU_PWM_EXPORT_EBUSY,
         0,
         {"export 7 -> EBUSY", "enable 0 -> EINVAL", "duty_cycle 0 -> EINVAL"}},
        {EMU_PWM_EXPORT_EBUSY_OPEN, 0, {"enable 0 -> EINVAL", "duty_cycle 0 -> EINVAL"}},
        {EMU_PWM_EXPORT_EINVAL, -1, {"export 7 -> EINVAL"}},
        {EMU_PWM_MISSING, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("export mode " + std::to_string(c.mode));
        SetUp();
        goggles->pwm.mode = c.mode;
        int32_t result = 0;
        EXPECT_EQ(writes_of([&] { result = buzzer_init(&buzzer); }), c.writes);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(buzzer.ready, c.result == 0);
        EXPECT_EQ(emu_pwm_stats(goggles->pwm_model, goggles->core).open_flags, O_WRONLY);
    }
}

TEST_F(BuzzerPwm, ToneFromSilenceEnablesOnceThenRampRewritesPeriodAndDuty) {
    ASSERT_EQ(buzzer_init(&buzzer), 0);
    EXPECT_EQ(writes_of([&] { buzzer_hold_start(&buzzer); }),
              (Lines{"period 2500000", "duty_cycle 1250000", "enable 1"}));
    EXPECT_EQ(buzzer.freq_hz, 400u);
    EXPECT_EQ(writes_of([&] { buzzer_hold_ramp(&buzzer, 3); }),
              (Lines{"period 2493765", "duty_cycle 1246882"}));
    EmuPwmState s = emu_pwm_state(goggles->pwm_model, goggles->pwm);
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

// A new period shorter than the duty in force would be refused (a ramp step over a stalled
// loop more than doubles the pitch): then, and only then, the duty goes first. Either way the
// chip takes both writes and plays the new pitch at once.
TEST_F(BuzzerPwm, ATonePastTheDutyInForceWritesTheDutyFirst) {
    struct Case {
        uint32_t from_hz, to_hz;
        Lines writes;
    };
    const Case cases[] = {
        {400, 1500, {"duty_cycle 333333", "period 666666"}},
        {400, 801, {"duty_cycle 624219", "period 1248439"}},
        // the new period equals the duty in force: taken as it is
        {400, 800, {"period 1250000", "duty_cycle 625000"}},
        {400, 401, {"period 2493765", "duty_cycle 1246882"}},
        {1500, 400, {"period 2500000", "duty_cycle 1250000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from_hz) + " Hz to " + std::to_string(c.to_hz));
        SetUp();
        ASSERT_EQ(buzzer_init(&buzzer), 0);
        buzzer_tone(&buzzer, c.from_hz);
        // A refused write would show as "... -> EINVAL".
        EXPECT_EQ(writes_of([&] { buzzer_tone(&buzzer, c.to_hz); }), c.writes);
        EmuPwmState s = emu_pwm_state(goggles->pwm_model, goggles->pwm);
        EXPECT_EQ(s.period_ns, 1000000000u / c.to_hz);
        EXPECT_EQ(s.duty_ns, 1000000000u / c.to_hz / 2);
        EXPECT_EQ(s.enable, 1u);
    }
}

TEST_F(BuzzerPwm, FinalBeepStartsFromSilenceAndEndsSilent) {
    ASSERT_EQ(buzzer_init(&buzzer), 0);
    buzzer_tone(&buzzer, 1500);
    uint64_t first = emu_pwm_write_total(goggles->pwm_model);
    EXPECT_EQ(writes_of([&] { buzzer_final_beep(&buzzer); }),
              (Lines{"duty_cycle 0", "enable 0", "period 588235", "duty_cycle 294117", "enable 1",
                     "duty_cycle 0", "enable 0"}));
    EXPECT_EQ(emu_pwm_write_at(goggles->pwm_model, first + 5).at_us -
                  emu_pwm_write_at(goggles->pwm_model, first + 4).at_us,
              100000);
    EXPECT_EQ(emu_slept_us(*goggles), 100000);
    EXPECT_EQ(buzzer.freq_hz, 0u);
    EXPECT_EQ(emu_pwm_state(goggles->pwm_model, goggles->pwm).enable, 0u);
    EXPECT_EQ(emu_pwm_state(goggles->pwm_model, goggles->pwm).duty_ns, 0u);
}

// What the chip is set to, not only what was written: on the kernel's rules the whole hold,
// one ramp step a pass (20 ms plus the 9 ms key settling), then the beep, is played with no
// write refused and the pitch never falling.
TEST_F(BuzzerPwm, TheHoldAndTheBeepReachTheChipStepByStep) {
    ASSERT_EQ(buzzer_init(&buzzer), 0);
    uint64_t writes = emu_pwm_write_total(goggles->pwm_model);
    uint64_t first = emu_pwm_applied_total(goggles->pwm_model);
    buzzer_hold_start(&buzzer);
    for (uint32_t t = 0; t <= 3000; t += 29) {
        buzzer_hold_ramp(&buzzer, t);
        emu_clock_advance_us(&*goggles, 29000);
    }
    buzzer_hold_ramp(&buzzer, 3000);
    int64_t beep_us = emu_clock_us(*goggles);
    buzzer_final_beep(&buzzer);
    for (const std::string& w : pwm_writes_since(*goggles, writes))
        EXPECT_EQ(w.find(" -> "), std::string::npos) << w;

    // the beep adds the last seven states
    uint64_t last = emu_pwm_applied_total(goggles->pwm_model);
    ASSERT_GT(last - first, 10u);
    uint64_t period = UINT64_MAX;
    for (uint64_t i = first; i < last - 7; ++i) {
        EmuPwmApplied a = emu_pwm_applied_at(goggles->pwm_model, i);
        EXPECT_LE(a.period_ns, period) << "the pitch fell at " << i - first;
        period = a.period_ns;
    }
    // 400 Hz from silence, in three steps, and the ramp's top at 1500 Hz
    EmuPwmApplied start = emu_pwm_applied_at(goggles->pwm_model, first + 2);
    EXPECT_EQ(start.period_ns, 2500000u);
    EXPECT_EQ(start.duty_ns, 1250000u);
    EXPECT_EQ(start.enable, 1u);
    EXPECT_EQ(period, 666666u);
    // the beep: silence, 1700 Hz for 100 ms, silence
    struct Played {
        uint32_t enable;
        uint64_t duty_ns;
        uint64_t period_ns;
        int64_t after_us;
    };
    const Played beep[] = {
        {1, 0, 666666, 0},      {0, 0, 666666, 0},      {0, 0, 588235, 0},
        {0, 294117, 588235, 0}, {1, 294117, 588235, 0}, {1, 0, 588235, 100000},
        {0, 0, 588235, 100000},
    };
    for (int i = 0; i < 7; ++i) {
        EmuPwmApplied a =
            emu_pwm_applied_at(goggles->pwm_model, last - 7 + static_cast<uint64_t>(i));
        SCOPED_TRACE(::testing::Message() << "beep state " << i);
        EXPECT_EQ(a.enable, beep[i].enable);
        EXPECT_EQ(a.duty_ns, beep[i].duty_ns);
        EXPECT_EQ(a.period_ns, beep[i].period_ns);
        EXPECT_EQ(a.at_us - beep_us, beep[i].after_us);
    }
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
    goggles->pwm.mode = EMU_PWM_EXPORT_EBUSY;
    EXPECT_EQ(writes_of([&] {
                  buzzer_hold_start(&buzzer);
                  buzzer_hold_ramp(&buzzer, 1500);
                  buzzer_tone(&buzzer, 1000);
                  buzzer_final_beep(&buzzer);
              }),
              Lines{});
    EXPECT_EQ(emu_sleep_count(*goggles), 0u);
    EXPECT_EQ(buzzer.freq_hz, 0u);
    EXPECT_EQ(writes_of([&] { buzzer_off(&buzzer); }),
              (Lines{"duty_cycle 0 -> EINVAL", "enable 0 -> EINVAL"}));

    // no controller at all: the two files are still tried
    SetUp();
    goggles->pwm.mode = EMU_PWM_MISSING;
    EXPECT_EQ(buzzer_init(&buzzer), -1);
    int attempts = emu_pwm_stats(goggles->pwm_model, goggles->core).open_attempts;
    buzzer_off(&buzzer);
    EXPECT_EQ(emu_pwm_stats(goggles->pwm_model, goggles->core).open_attempts - attempts, 2);
}

TEST_F(BuzzerPwm, OffDoesNotLookAtReadyAndClearsTheFrequency) {
    // a failed file write still changes the record
    goggles->pwm.mode = EMU_PWM_MISSING;
    buzzer.ready = true;
    buzzer_tone(&buzzer, 440);
    EXPECT_EQ(buzzer.freq_hz, 440u);
    buzzer.ready = false;
    buzzer_off(&buzzer);
    EXPECT_EQ(buzzer.freq_hz, 0u);
}

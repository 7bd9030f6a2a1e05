#include "app/keys_step.h"

#include "device_log.h"
#include "emu/emu.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using enum KeyCode;

namespace {

using Lines = std::vector<std::string>;

constexpr int64_t WRAP_MS = int64_t{1} << 31;
// Where the clock stands at the first step: an ordinary uptime, a hold that crosses into negative
// readings, a hold that starts negative, and one that crosses the full 32-bit wrap back to 0.
constexpr int64_t CLOCK_STARTS[] = {EMU_DEFAULT_START_MS, WRAP_MS - 1500, WRAP_MS + 500,
                                    2 * WRAP_MS - 1000};

// 400 Hz from silence, then the first ramp step rewrites it
const Lines HOLD_BEGINS = {"period 2500000", "duty_cycle 1250000", "enable 1", "period 2500000",
                           "duty_cycle 1250000"};
const Lines SILENCE = {"duty_cycle 0", "enable 0"};

class KeysStep : public ::testing::Test {
  protected:
    void SetUp() override { start(EMU_DEFAULT_START_MS); }

    // The records a keys step works on, fresh for every case.
    struct Records {
        Buzzer buzzer;
        ExitGesture exit_gesture;
    } r;
    std::optional<EmuGoggles> goggles;

    void start(int64_t clock_ms, EmuPwmExport pwm = EMU_PWM_EXPORT_OK) {
        goggles.emplace(clock_ms);
        goggles->pwm.mode = pwm;
        r = Records{};
        base_ms = clock_ms;
        buzzer_init(&r.buzzer);
    }

    // One keys step on the sample key (KEY_FAULT for a faulty conversion), taken at_ms after
    // the start; what the step reported.
    KeysAction step(int64_t at_ms, KeyCode key) {
        return keys_step(&r.exit_gesture, key, clock_at(at_ms), &r.buzzer);
    }

    // Writes made by the step; whether it reported the exit in *exited, where the test expects
    // one.
    Lines step_writes(int64_t at_ms, KeyCode key, bool* exited = nullptr) {
        uint64_t first = emu_pwm_write_total(goggles->pwm_model);
        bool exit = step(at_ms, key) == KeysAction::Exit;
        if (exited)
            *exited = exit;
        else
            EXPECT_FALSE(exit) << "unexpected exit at " << at_ms;
        return pwm_writes_since(*goggles, first);
    }

    // The clock as the program reads it at_ms after the start: wrapping 32-bit milliseconds.
    int32_t clock_at(int64_t at_ms) const {
        return static_cast<int32_t>(static_cast<uint32_t>(base_ms + at_ms));
    }

    int64_t base_ms = 0;
};

} // namespace

TEST_F(KeysStep, ContinuousPlayExitsAt3000NotBefore) {
    for (int64_t clock : CLOCK_STARTS) {
        SCOPED_TRACE("clock starts at " + std::to_string(clock));
        start(clock);
        EXPECT_EQ(step_writes(0, KEY_PLAY), HOLD_BEGINS);
        EXPECT_EQ(r.exit_gesture.hold_start_ms, clock_at(0));
        for (int64_t t = 20; t < 3000; t += 20) step_writes(t, KEY_PLAY);
        EXPECT_EQ(step_writes(2999, KEY_PLAY), (Lines{"period 667111", "duty_cycle 333555"}));
        bool exited = false;
        // the ramp's top, the beep from silence, 100 ms, silence; the exit is the loop's
        EXPECT_EQ(
            step_writes(3000, KEY_PLAY, &exited),
            (Lines{"period 666666", "duty_cycle 333333", "duty_cycle 0", "enable 0",
                   "period 588235", "duty_cycle 294117", "enable 1", "duty_cycle 0", "enable 0"}));
        EXPECT_TRUE(exited);
        EXPECT_EQ(emu_pwm_state(goggles->pwm_model, goggles->pwm).enable, 0u);
    }
}

TEST_F(KeysStep, UnclaimedBuzzerStillExitsSilently) {
    start(EMU_DEFAULT_START_MS, EMU_PWM_MISSING);
    int64_t exit_at = -1;
    for (int64_t t = 0; t <= 4000 && exit_at < 0; t += 20) {
        bool exited = false;
        step_writes(t, KEY_PLAY, &exited);
        if (exited) exit_at = t;
    }
    EXPECT_EQ(exit_at, EXIT_HOLD_MS);
    EXPECT_EQ(emu_pwm_write_total(goggles->pwm_model), 0u);
}

TEST_F(KeysStep, ReleaseGapsUpTo250msContinueTheHold) {
    // codes without a role act exactly like no key
    for (KeyCode gap_key : {KEY_NONE, KEY_0, KEY_1, KEY_2, KEY_3, KEY_5, KEY_7}) {
        for (int64_t clock : {int64_t{EMU_DEFAULT_START_MS}, WRAP_MS - 300, WRAP_MS + 500}) {
            SCOPED_TRACE("gap key " + std::to_string(static_cast<int>(gap_key)) + ", clock " +
                         std::to_string(clock));
            start(clock);
            step_writes(0, KEY_PLAY);
            EXPECT_EQ(step_writes(100, gap_key), Lines{});
            EXPECT_EQ(step_writes(250, gap_key), Lines{});
            // the same hold, ramped from its first start
            EXPECT_EQ(step_writes(300, KEY_PLAY), (Lines{"period 1960784", "duty_cycle 980392"}));
            EXPECT_EQ(r.exit_gesture.hold_start_ms, clock_at(0));

            EXPECT_EQ(step_writes(550, gap_key), Lines{});
            EXPECT_EQ(step_writes(551, gap_key), SILENCE);
            EXPECT_FALSE(r.exit_gesture.holding);
            EXPECT_EQ(r.exit_gesture.hold_start_ms, -1);
            EXPECT_EQ(r.exit_gesture.last_seen_ms, -1);
            EXPECT_EQ(step_writes(600, KEY_PLAY), HOLD_BEGINS);
            EXPECT_EQ(r.exit_gesture.hold_start_ms, clock_at(600));
        }
    }
}

TEST_F(KeysStep, FaultsNeitherAdvanceNorCancelAHold) {
    step_writes(0, KEY_PLAY);
    for (int64_t t = 20; t <= 5000; t += 20) EXPECT_EQ(step_writes(t, KEY_FAULT), Lines{});
    EXPECT_TRUE(r.exit_gesture.holding);
    EXPECT_EQ(r.exit_gesture.last_key, KEY_PLAY);
    EXPECT_EQ(step_writes(5020, KEY_NONE), SILENCE);
}

TEST_F(KeysStep, MiddleCancelsAHoldAtOnceAndToggles) {
    for (int64_t clock : CLOCK_STARTS) {
        SCOPED_TRACE("clock starts at " + std::to_string(clock));
        start(clock);
        step_writes(0, KEY_PLAY);
        uint64_t first = emu_pwm_write_total(goggles->pwm_model);
        EXPECT_EQ(step(20, KEY_MIDDLE), KeysAction::ToggleView);
        EXPECT_EQ(pwm_writes_since(*goggles, first), SILENCE);
        EXPECT_FALSE(r.exit_gesture.holding);
        EXPECT_EQ(r.exit_gesture.hold_start_ms, -1);
        EXPECT_EQ(step_writes(40, KEY_PLAY), HOLD_BEGINS);
    }
}

TEST_F(KeysStep, MiddleTogglesOncePerPress) {
    struct Case {
        const char* name;
        std::vector<KeyCode> keys;
        int toggles;
    };
    const Case cases[] = {
        {"first step", {KEY_MIDDLE}, 1},
        {"held", {KEY_MIDDLE, KEY_MIDDLE, KEY_MIDDLE, KEY_MIDDLE}, 1},
        {"pressed twice", {KEY_MIDDLE, KEY_NONE, KEY_MIDDLE}, 2},
        {"fault between", {KEY_MIDDLE, KEY_FAULT, KEY_MIDDLE}, 1},
        {"other key between", {KEY_MIDDLE, KEY_7, KEY_MIDDLE}, 2},
        {"PLAY between", {KEY_MIDDLE, KEY_PLAY, KEY_MIDDLE}, 2},
        {"fault then none", {KEY_MIDDLE, KEY_FAULT, KEY_NONE, KEY_MIDDLE}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        int64_t t = 0;
        int toggles = 0;
        for (KeyCode key : c.keys) toggles += step(t += 20, key) == KeysAction::ToggleView;
        EXPECT_EQ(toggles, c.toggles);
    }
}

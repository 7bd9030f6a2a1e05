#include "app/keys_step.h"

#include "device_log.h"
#include "emu/emu.h"
#include "os/os.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using enum KeyCode;

namespace {

using Lines = std::vector<std::string>;

constexpr int64_t WRAP_MS = int64_t{1} << 31;
// Starts of the virtual clock: an ordinary uptime, a hold that crosses into negative readings,
// a hold that starts negative, and one that crosses the full 32-bit wrap back to 0.
constexpr int64_t CLOCK_STARTS[] = {EMU_DEFAULT_START_MS, WRAP_MS - 1500, WRAP_MS + 500,
                                    2 * WRAP_MS - 1000};

// 400 Hz from silence, then the first ramp step rewrites it
const Lines HOLD_BEGINS = {"period 2500000", "duty_cycle 1250000", "enable 1", "period 2500000",
                           "duty_cycle 1250000"};
const Lines SILENCE = {"duty_cycle 0", "enable 0"};

uint32_t raw_for(KeyCode key) {
    switch (key) {
    case KEY_PLAY:
        return 227;
    case KEY_7:
        return 340;
    case KEY_0:
        return 454;
    case KEY_2:
        return 567;
    case KEY_3:
        return 680;
    case KEY_MIDDLE:
        return 794;
    case KEY_1:
        return 907;
    case KEY_5:
        return 1020;
    default:
        return 0;
    }
}

class KeysStep : public ::testing::Test {
  protected:
    void SetUp() override { start(EMU_DEFAULT_START_MS); }

    // The records a keys step works on, and the view choice as the loop keeps it from the
    // step's reports; fresh for every case.
    struct Records {
        AdcKeys adc_keys;
        Buzzer buzzer;
        ExitGesture exit_gesture;
        bool diag_view = false;
    } r;
    std::optional<EmuGoggles> goggles;

    void start(int64_t clock_ms, EmuPwmExport pwm = EMU_PWM_EXPORT_OK) {
        goggles.emplace(clock_ms);
        emu_pwm().mode = pwm;
        r = Records{};
        base_ms = clock_ms;
        buzzer_init(&r.buzzer);
        ASSERT_EQ(keys_open(&r.adc_keys), 0);
    }

    // One keys step whose sample is `key` (KEY_FAULT for a faulty conversion), with the step's
    // clock reading at_ms after the start (a key sample takes 9 ms to settle first).
    KeysAction sample_at(int64_t at_ms, KeyCode key) {
        emu_adc().fault_ctrl_readback = key == KEY_FAULT;
        emu_adc().idle_raw = raw_for(key);
        int64_t step_ms = base_ms + at_ms - (emu_adc().idle_raw >= 115 ? 9 : 0);
        // The key was down on the pass before as well: the conversion the step's first read
        // answers with (the converter's previous one) is of it too.
        if (r.adc_keys.open) {
            emu_clock_virtual(step_ms - EMU_ADC_CONVERSION_US / 1000);
            os_reg_write32(r.adc_keys.reg_start, 6);
        }
        emu_clock_virtual(step_ms);
        KeysAction action = keys_step(&r.exit_gesture, &r.adc_keys, &r.buzzer);
        if (action == KeysAction::ToggleView) r.diag_view = !r.diag_view;
        return action;
    }

    // Writes made by the step; whether it reported the exit in *exited, where the test expects
    // one.
    Lines step_writes(int64_t at_ms, KeyCode key, bool* exited = nullptr) {
        uint64_t first = emu_pwm_write_total();
        bool exit = sample_at(at_ms, key) == KeysAction::Exit;
        if (exited)
            *exited = exit;
        else
            EXPECT_FALSE(exit) << "unexpected exit at " << at_ms;
        return pwm_writes_since(first);
    }

    int32_t clock_at(int64_t at_ms) const { return static_cast<int32_t>(base_ms + at_ms); }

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
        EXPECT_EQ(emu_pwm_state().enable, 0u);
    }
}

TEST_F(KeysStep, UnclaimedBuzzerStillExitsSilently) {
    start(EMU_DEFAULT_START_MS, EMU_PWM_MISSING);
    bool exited = false;
    for (int64_t t = 0; t <= 3000 && !exited; t += 20) step_writes(t, KEY_PLAY, &exited);
    EXPECT_TRUE(exited);
    EXPECT_EQ(emu_pwm_write_total(), 0u);
    EXPECT_EQ(emu_clock_us() / 1000, base_ms + 3000);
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
        EXPECT_EQ(step_writes(20, KEY_MIDDLE), SILENCE);
        EXPECT_FALSE(r.exit_gesture.holding);
        EXPECT_EQ(r.exit_gesture.hold_start_ms, -1);
        EXPECT_TRUE(r.diag_view);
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
        for (KeyCode key : c.keys) {
            int64_t at = t += 20;
            toggles += sample_at(at, key) == KeysAction::ToggleView;
        }
        EXPECT_EQ(toggles, c.toggles);
        EXPECT_EQ(r.diag_view, c.toggles % 2 == 1);
    }
}

TEST_F(KeysStep, NothingHappensWithoutTheKeyReader) {
    r.adc_keys = AdcKeys{}; // never opened
    uint64_t writes = emu_pwm_write_total();
    for (int64_t t = 0; t <= 4000; t += 20) sample_at(t, KEY_PLAY);
    sample_at(4020, KEY_MIDDLE);
    EXPECT_EQ(emu_pwm_write_total(), writes);
    EXPECT_EQ(adc_access_total(), 0u);
    EXPECT_FALSE(r.exit_gesture.holding);
    EXPECT_EQ(r.exit_gesture.hold_start_ms, -1);
    EXPECT_EQ(r.exit_gesture.last_key, KEY_NONE);
    EXPECT_FALSE(r.diag_view);
}

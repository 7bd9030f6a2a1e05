#pragma once
#include <cstdint>

// The buzzer on PWM channel 7 of pwmchip0, through sysfs.
constexpr int BUZZER_CHANNEL = 7;
constexpr uint32_t BUZZER_HOLD_START_HZ = 400;
constexpr uint32_t BUZZER_HOLD_RISE_HZ = 1100;
constexpr uint32_t BUZZER_HOLD_RAMP_MS = 3000;
constexpr uint32_t BUZZER_FINAL_HZ = 1700;
constexpr unsigned BUZZER_FINAL_US = 100000;

struct Buzzer {
    bool ready = false;
    uint32_t freq_hz = 0;
};

// 0 when the channel is claimed, -1 otherwise; every tone stays silent then.
int32_t buzzer_init(Buzzer* b);
// Safe in the stop-signal handler.
void buzzer_off(Buzzer* b);
void buzzer_tone(Buzzer* b, uint32_t hz);
void buzzer_hold_start(Buzzer* b);
void buzzer_hold_ramp(Buzzer* b, uint32_t elapsed_ms);
void buzzer_hold_stop(Buzzer* b);
void buzzer_final_beep(Buzzer* b);

#include "device/buzzer.h"

Buzzer buzzer;
int32_t buzzer_init() { return -1; }
void buzzer_off() {}
void buzzer_tone(uint32_t) {}
void buzzer_hold_start() {}
void buzzer_hold_ramp(uint32_t) {}
void buzzer_hold_stop() {}
void buzzer_final_beep() {}

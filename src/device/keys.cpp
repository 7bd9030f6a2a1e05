#include "device/keys.h"

AdcKeys adc_keys;
const KeyWindow KEY_WINDOWS[8] = {};
int32_t keys_open() { return -1; }
int32_t keys_read() { return KEY_NONE; }

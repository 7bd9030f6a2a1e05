#include "device/mode_gate.h"

int32_t mode_read(int32_t) { return MODE_NORMAL; }
bool mode_gate(int32_t) { return true; }

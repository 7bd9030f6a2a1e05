#include "device/remote_i2c.h"

int32_t remote_i2c_open() { return -1; }
int32_t remote_i2c_close(int32_t fd) { return fd; }
int32_t remote_i2c_select(int32_t, int32_t, int32_t) { return -1; }
int32_t lt8668_set_page(int32_t) { return -1; }
int32_t lt8668_read_reg(int32_t, uint8_t, uint8_t*) { return -1; }

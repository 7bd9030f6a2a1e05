#pragma once
// Model of the goggles' /dev/remote_i2c driver and the video chip behind it.
#include <cstdint>

struct EmuI2cConfig {
    bool present = true;
};

extern EmuI2cConfig emu_i2c;

// Seam hooks.
void emu_i2c_reset();
int emu_i2c_open(int flags);
int emu_i2c_ioctl(unsigned long request, void* arg);

#include "emu/emu.h"

#include <cerrno>

EmuI2cConfig emu_i2c;

void emu_i2c_reset() { emu_i2c = {}; }
int emu_i2c_open(int) {
    errno = ENOENT;
    return -1;
}
int emu_i2c_ioctl(unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}

#include "emu/emu.h"

#include <cerrno>

EmuPwmConfig emu_pwm;

void emu_pwm_reset() { emu_pwm = {}; }
int emu_pwm_open(const char*, int) {
    errno = ENOENT;
    return -1;
}
ssize_t emu_pwm_write(int, const void*, size_t) {
    errno = EBADF;
    return -1;
}

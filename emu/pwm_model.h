#pragma once
// Model of the sysfs PWM files of pwmchip0.
#include <cstddef>
#include <sys/types.h>

enum EmuPwmExport { EMU_PWM_EXPORT_OK, EMU_PWM_EXPORT_EBUSY, EMU_PWM_MISSING };

struct EmuPwmConfig {
    EmuPwmExport mode = EMU_PWM_EXPORT_OK;
};

extern EmuPwmConfig emu_pwm;

// Seam hooks.
void emu_pwm_reset();
int emu_pwm_open(const char* path, int flags);
ssize_t emu_pwm_write(int sub, const void* buf, size_t len);

#pragma once
// Model of the sysfs PWM files of pwmchip0 (channel 7 drives the buzzer).
//
// The rules are the kernel's (6.1, drivers/pwm/sysfs.c and core.c): the chip has 8 channels and
// only channel 7's files are modelled; a channel's files exist once it is exported; exporting a
// channel beyond the chip says ENODEV and a second export EBUSY. Values are parsed as the
// kernel's kstrtou64/kstrtoint with base 0 parse them. Every write to enable, duty_cycle or period
// builds the channel's whole new state and goes through pwm_apply_state, which refuses
// (EINVAL) a state with a period of 0 or a duty cycle longer than the period, and applies
// nothing to the chip when the state would not change. So on a freshly exported channel
// (period 0) even "0" to enable or duty_cycle is refused.
#include "emu/core.h"
#include "goggles/pelian_goggles_hw.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

enum EmuPwmExport {
    EMU_PWM_EXPORT_OK,         // channel not exported yet; exporting it works
    EMU_PWM_EXPORT_EBUSY,      // exported already (an earlier run): the export write says EBUSY
    EMU_PWM_MISSING,           // no PWM controller: every file is missing (ENOENT)
    EMU_PWM_EXPORT_EBUSY_OPEN, // exported already, and opening the export file says EBUSY
    EMU_PWM_EXPORT_EINVAL,     // the chip refuses the request: the export write fails with
                               // EINVAL and no channel appears
};

struct EmuPwmConfig {
    EmuPwmExport mode = EMU_PWM_EXPORT_OK;
};

constexpr int EMU_PWM_CHANNELS = GOGGLES_PWM_CHANNELS; // npwm of the chip
constexpr int EMU_PWM_CHANNEL = GOGGLES_BUZZER_CHANNEL;
constexpr int EMU_PWM_LOG = 256;    // writes (and applied states) kept (the latest)
constexpr size_t EMU_PWM_TEXT = 24; // bytes of each write kept, NUL-terminated

enum EmuPwmFile {
    EMU_PWM_FILE_EXPORT,
    EMU_PWM_FILE_ENABLE,
    EMU_PWM_FILE_DUTY,
    EMU_PWM_FILE_PERIOD,
    EMU_PWM_FILE_COUNT,
};
// "/sys/class/pwm/pwmchip0/export", ".../pwm7/enable", ".../pwm7/duty_cycle", ".../pwm7/period"
const char* emu_pwm_path(EmuPwmFile file);
// "export", "enable", "duty_cycle", "period"
const char* emu_pwm_name(EmuPwmFile file);

struct EmuPwmWrite {
    EmuPwmFile file;
    char text[EMU_PWM_TEXT]; // the bytes written, as text
    int error;               // 0, or the errno the write failed with
    int64_t at_us;           // emu_clock_us() of the write
};
struct EmuPwmModel;
uint64_t emu_pwm_write_total(const EmuPwmModel& m); // writes, failed ones included
// The index-th write (0-based); only the latest EMU_PWM_LOG are kept, older
// ones read as {EMU_PWM_FILE_COUNT, "", EINVAL, 0}.
EmuPwmWrite emu_pwm_write_at(const EmuPwmModel& m, uint64_t index);

// Channel 7's state as the core holds it (what the chip was last set to).
struct EmuPwmState {
    bool exported = false;
    uint32_t enable = 0;
    uint64_t duty_ns = 0;
    uint64_t period_ns = 0;
};
// (Before the program first looks, the state the configuration will start it in.)
EmuPwmState emu_pwm_state(const EmuPwmModel& m, const EmuPwmConfig& c);

// The states the core handed to the chip for channel 7, in order: what the buzzer played.
// A write that was refused or changed nothing adds none.
struct EmuPwmApplied {
    uint32_t enable;
    uint64_t duty_ns;
    uint64_t period_ns;
    int64_t at_us; // emu_clock_us() when it was applied
};
uint64_t emu_pwm_applied_total(const EmuPwmModel& m);
// The index-th applied state; only the latest EMU_PWM_LOG are kept, older ones
// read as all zeros.
EmuPwmApplied emu_pwm_applied_at(const EmuPwmModel& m, uint64_t index);

struct EmuPwmStats {
    int open_attempts = 0;
    int opens = 0;      // successful opens
    int open_flags = 0; // of the last open attempt
    int open_files = 0; // PWM files opened and not closed yet
};
// open_files counts the descriptors of the goggles' table still open.
EmuPwmStats emu_pwm_stats(const EmuPwmModel& m, const EmuCore& core);

// What the model keeps.
constexpr int EMU_PWM_MAX_HANDED_OUT = 64;
struct EmuPwmModel {
    EmuPwmState state;
    unsigned exported = 0; // one bit per channel
    EmuPwmStats stats;
    uint64_t writes = 0;
    EmuPwmWrite log[EMU_PWM_LOG] = {};
    uint64_t applied = 0;
    EmuPwmApplied applied_log[EMU_PWM_LOG] = {};
    int handed_out[EMU_PWM_MAX_HANDED_OUT] = {};
    int handed_out_len = 0;
    bool started = false;
};

// Seam hooks: the device's record and configuration, and the goggles' core.
int emu_pwm_open(EmuPwmModel* m, const EmuPwmConfig& c, EmuCore* core, const char* path, int flags);
ssize_t emu_pwm_write(EmuPwmModel* m, const EmuPwmConfig& c, EmuCore* core, int sub,
                      const void* buf, size_t len);

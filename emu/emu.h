#pragma once
// The emulated goggles: the platform seam (src/os/os.h) implemented over small models of the
// goggles' devices, addressed by path the way the kernel would, and a clock that is either
// virtual (advanced by the program's own sleeps) or the host's CLOCK_MONOTONIC.
//
// The goggles are one record with a lifetime (EmuGoggles): a test's fixture or the simulator
// makes them, configures the models through the record it owns (goggles.fb.fail_pans = 3), then
// runs the program's code unchanged; the seam finds them through one pointer, its own and read by
// no one else, and hands each device model its own record and configuration. They are gone at
// the end.

#include "emu/adc_model.h"
#include "emu/core.h"
#include "emu/fb_model.h"
#include "emu/i2c_model.h"
#include "emu/lock_model.h"
#include "emu/pwm_model.h"

#include <cstdint>
#include <cstdio>

// One pair of goggles as the program finds them at power-up. Making them makes them the goggles
// in use (one at a time: making a second while the first lives is a fault of the test, and
// aborts); they keep no memory or descriptor beyond their own life. A forked child works on its
// own copy of them, as it does on a copy of every other record of the process.
struct EmuGoggles {
    // The clock is virtual from start_ms; script time 0 of the keys is start_ms too.
    explicit EmuGoggles(int64_t start_ms = EMU_DEFAULT_START_MS);
    // Closes every emulated descriptor the program left open and frees the framebuffer memory.
    ~EmuGoggles();
    EmuGoggles(const EmuGoggles&) = delete;
    EmuGoggles& operator=(const EmuGoggles&) = delete;

    // How each device is set up; a test or the simulator sets these before the program opens
    // the device.
    EmuFbConfig fb;
    EmuAdcConfig adc;
    EmuPwmConfig pwm;
    EmuI2cConfig i2c;
    EmuLockConfig lock;

    // What each model keeps; only the model's own code changes it.
    EmuFbModel fb_model;
    EmuAdcModel adc_model;
    EmuPwmModel pwm_model;
    EmuI2cModel i2c_model;
    EmuLockModel lock_model;

    // The clock, the emulated descriptors and the trace (one line per event, or none).
    EmuCore core;
    // Called with these goggles after every sleep of the program, once the clock has moved: the
    // simulator's timers and live window run from here.
    void (*sleep_hook)(EmuGoggles& goggles) = nullptr;
    // os_exit ends the process, as on the goggles, after calling this with the status: the
    // simulator prints the emulator's final state there, a forked test child what its parent
    // checks. On goggles with no hook it aborts instead, saying so: a test process that just
    // ended would take every test after it along without a word.
    void (*exit_hook)(const EmuGoggles& goggles, int status) = nullptr;
};

// --- clock ---
void emu_clock_virtual(EmuGoggles* g, int64_t start_ms); // virtual from start_ms (may pass 2^31)
void emu_clock_real(EmuGoggles* g);                      // the host's CLOCK_MONOTONIC

int64_t emu_clock_us(const EmuGoggles& g);            // current time, microseconds, never wraps
void emu_clock_advance_us(EmuGoggles* g, int64_t us); // virtual clock only
int32_t emu_now_ms(const EmuGoggles& g); // what the program reads: wrapping 32-bit milliseconds
uint64_t emu_sleep_count(const EmuGoggles& g); // sleeps the program has made on these goggles
int64_t emu_slept_us(const EmuGoggles& g);     // total microseconds asked for by those sleeps

#pragma once
// The emulated goggles: the platform seam (src/os/os.h) implemented over small models of the
// goggles' devices, addressed by path the way the kernel would, and a clock that is either
// virtual (advanced by the program's own sleeps) or the host's CLOCK_MONOTONIC.
//
// The goggles are one record with a lifetime (EmuGoggles): a test's fixture or the simulator
// makes them, configures the models through the headers included here, then runs the program's
// code unchanged; the seam finds them through one pointer, and they are gone at the end. The
// functions below work on the goggles in use.

#include "emu/adc_model.h"
#include "emu/fb_model.h"
#include "emu/i2c_model.h"
#include "emu/lock_model.h"
#include "emu/pwm_model.h"

#include <cstdint>
#include <cstdio>

constexpr int64_t EMU_DEFAULT_START_MS = 100000; // a system that has been up for a while

struct EmuClock {
    bool is_virtual = true;
    int64_t virtual_us = EMU_DEFAULT_START_MS * 1000;
    uint64_t sleeps = 0;
    int64_t slept_us = 0;
};

// --- process exit ---
// os_exit ends the process, as on the goggles, after calling the goggles' exit hook with the
// status: the simulator prints the emulator's final state there, a forked test child what its
// parent checks. On goggles with no hook it aborts instead, saying so: a test process that just
// ended would take every test after it along without a word.
void emu_set_exit_hook(void (*hook)(int status));

// --- descriptors ---
enum EmuDevice { EMU_DEV_NONE, EMU_DEV_FB, EMU_DEV_MEM, EMU_DEV_PWM, EMU_DEV_I2C, EMU_DEV_LOCK };
struct EmuFdSlot {
    int fd = -1;
    EmuDevice dev = EMU_DEV_NONE;
    int sub = 0;
};
constexpr int EMU_MAX_FDS = 64;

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
    // the device (emu_fb() and the others name them on the goggles in use).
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

    EmuClock clock;
    EmuFdSlot fds[EMU_MAX_FDS];
    FILE* trace = nullptr;            // one line per event, or none
    int64_t trace_origin_us = 0;      // the clock when the trace began: its lines count from it
    void (*sleep_hook)() = nullptr;   // after every sleep of the program
    void (*exit_hook)(int) = nullptr; // as the program ends the process (emu_set_exit_hook)
};

// The goggles in use (the process aborts, saying so, when there are none).
EmuGoggles& emu_goggles();

// --- clock ---
void emu_clock_virtual(int64_t start_ms); // virtual time from start_ms (may exceed 2^31)
void emu_clock_real();                    // the host's CLOCK_MONOTONIC

int64_t emu_clock_us();                // current time, microseconds, never wraps
void emu_clock_advance_us(int64_t us); // virtual clock only
int32_t emu_now_ms();                  // what the program reads: wrapping 32-bit milliseconds
uint64_t emu_sleep_count();            // sleeps the program has made on these goggles
int64_t emu_slept_us();                // total microseconds asked for by those sleeps
// Called after every sleep of the program, once the clock has moved: the simulator's timers
// and live window run from here.
void emu_set_sleep_hook(void (*hook)());

// --- trace ---
// One line per event the emulated goggles saw, each starting with the ms since the trace began
// (the simulator begins it as it starts the program): a reader sees "777 ms in", not a host
// clock reading to subtract.
void emu_trace_to(FILE* f);
void emu_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// --- descriptors (used by the models) ---
// Registers a descriptor for a model. real_fd is a descriptor the model already holds, or -1 to
// reserve a fresh number from /dev/null so it cannot clash with sockets.
int emu_fd_open(EmuDevice dev, int sub, int real_fd);
EmuDevice emu_fd_device(int fd, int* sub = nullptr);

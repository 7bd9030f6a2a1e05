#pragma once
// The emulated goggles: the platform seam (src/os/os.h) implemented over small models of the
// goggles' devices, addressed by path the way the kernel would, and a clock that is either
// virtual (advanced by the program's own sleeps) or the host's CLOCK_MONOTONIC.
//
// Tests and the simulator configure the models through the headers included here, then run
// the program's code unchanged.

#include "emu/adc_model.h"
#include "emu/fb_model.h"
#include "emu/i2c_model.h"
#include "emu/lock_model.h"
#include "emu/pwm_model.h"

#include <cstdint>
#include <cstdio>

// Every model back to its defaults (the goggles as the program expects them), every emulated
// descriptor forgotten, the virtual clock at EMU_DEFAULT_START_MS.
void emu_reset();

// --- clock ---
constexpr int64_t EMU_DEFAULT_START_MS = 100000; // a system that has been up for a while
void emu_clock_virtual(int64_t start_ms);        // virtual time from start_ms (may exceed 2^31)
void emu_clock_real();                           // the host's CLOCK_MONOTONIC

int64_t emu_clock_us();                // current time, microseconds, never wraps
void emu_clock_advance_us(int64_t us); // virtual clock only
int32_t emu_now_ms();                  // what the program reads: wrapping 32-bit milliseconds
uint64_t emu_sleep_count();            // sleeps the program has made since reset
int64_t emu_slept_us();                // total microseconds asked for by those sleeps
// Called after every sleep of the program, once the clock has moved: the simulator's timers
// and live window run from here. Not cleared by emu_reset.
void emu_set_sleep_hook(void (*hook)());

// --- process exit ---
// os_exit ends the process, as on the goggles, after calling the hook with the status: the
// simulator prints the emulator's final state there, a forked test child what its parent checks.
// Not cleared by emu_reset.
void emu_set_exit_hook(void (*hook)(int status));

// --- trace ---
// One line per event the emulated goggles saw, each starting with the virtual time in ms.
void emu_trace_to(FILE* f);
void emu_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// --- descriptors (used by the models) ---
enum EmuDevice { EMU_DEV_NONE, EMU_DEV_FB, EMU_DEV_MEM, EMU_DEV_PWM, EMU_DEV_I2C, EMU_DEV_LOCK };
// Registers a descriptor for a model. real_fd is a descriptor the model already holds (a
// memfd), or -1 to reserve a fresh number from /dev/null so it cannot clash with sockets.
int emu_fd_open(EmuDevice dev, int sub, int real_fd);
EmuDevice emu_fd_device(int fd, int* sub = nullptr);
// Makes every descriptor of the device refer to real_fd's file from now on, under the same
// numbers (a forked child moving onto memory of its own). False if one could not be moved.
bool emu_fd_repoint(EmuDevice dev, int real_fd);

#pragma once
// What the emulated devices share: the clock, the table of emulated descriptors and the trace.
// The lowest level of emu/: every device model is handed its goggles' core with its own record
// and configuration, and includes nothing of emu/ but this.
#include <cstdint>
#include <cstdio>

constexpr int64_t EMU_DEFAULT_START_MS = 100000; // a system that has been up for a while

struct EmuClock {
    bool is_virtual = true;
    int64_t virtual_us = EMU_DEFAULT_START_MS * 1000;
    uint64_t sleeps = 0;
    int64_t slept_us = 0;
};

enum EmuDevice { EMU_DEV_NONE, EMU_DEV_FB, EMU_DEV_MEM, EMU_DEV_PWM, EMU_DEV_I2C, EMU_DEV_LOCK };
struct EmuFdSlot {
    int fd = -1;
    EmuDevice dev = EMU_DEV_NONE;
    int sub = 0;
};
constexpr int EMU_MAX_FDS = 64;

struct EmuCore {
    EmuClock clock;
    EmuFdSlot fds[EMU_MAX_FDS];
    FILE* trace = nullptr; // one line per event, or none
    // The clock when the trace began (the simulator begins it as it starts the program): each
    // line counts its ms from here, so a reader sees "777 ms in", not a host clock to subtract.
    int64_t trace_origin_us = 0;
};

// The time, in microseconds, never wrapping: virtual, or the host's CLOCK_MONOTONIC.
int64_t emu_core_us(const EmuCore& core);
// Moves a virtual clock on (a real one goes on by itself).
void emu_core_advance_us(EmuCore* core, int64_t us);

// One trace line, starting with the ms since trace_origin_us.
void emu_core_trace(const EmuCore& core, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Registers a descriptor for a model. real_fd is a descriptor the model already holds, or -1 to
// reserve a fresh number from /dev/null so it cannot clash with sockets.
int emu_core_fd_open(EmuCore* core, EmuDevice dev, int sub, int real_fd);
EmuDevice emu_core_fd_device(const EmuCore& core, int fd, int* sub = nullptr);
// The slot of an emulated descriptor, or null.
EmuFdSlot* emu_core_fd_slot(EmuCore* core, int fd);

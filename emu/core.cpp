/*
 * Provides the clock, the trace and the descriptor table that the device models work through.
 * Trace lines are timed by the same clock the models read, so they follow virtual time when it is
 * on. Each emulated descriptor is a real kernel number entered in a fixed table, where later calls
 * look up its device.
 */
#include "emu/core.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int64_t emu_core_us(const EmuCore& core) {
    if (core.clock.is_virtual) return core.clock.virtual_us;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void emu_core_advance_us(EmuCore* core, int64_t us) {
    if (core->clock.is_virtual) core->clock.virtual_us += us;
}

void emu_core_trace(const EmuCore& core, const char* fmt, ...) {
    if (!core.trace) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    const int64_t since_us = emu_core_us(core) - core.trace_origin_us;
    std::fprintf(core.trace, "%lld %s\n", static_cast<long long>(since_us / 1000), line);
}

int emu_core_fd_open(EmuCore* core, EmuDevice dev, int sub, int real_fd) {
    // Opening /dev/null makes the kernel set the number aside, so no other open can receive it
    // while the slot is in use.
    int fd = real_fd >= 0 ? real_fd : ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    for (auto& s : core->fds) {
        if (s.fd < 0) {
            s = {fd, dev, sub};
            return fd;
        }
    }
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = EMFILE;
    return -1;
}

EmuFdSlot* emu_core_fd_slot(EmuCore* core, int fd) {
    if (fd < 0) return nullptr;
    for (auto& s : core->fds)
        if (s.fd == fd) return &s;
    return nullptr;
}

EmuDevice emu_core_fd_device(const EmuCore& core, int fd, int* sub) {
    if (fd < 0) return EMU_DEV_NONE;
    for (const auto& s : core.fds) {
        if (s.fd == fd) {
            if (sub) *sub = s.sub;
            return s.dev;
        }
    }
    return EMU_DEV_NONE;
}

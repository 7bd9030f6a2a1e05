#include "emu/emu.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

EmuLockConfig emu_lock;

namespace {

struct LockModel {
    EmuLockStats stats;
    int file = -1; // the goggles' lock file, held by the model for the goggles' lifetime
};

LockModel model;

// The lock file is no device the trace follows: its descriptors keep out of the low numbers, so
// that the devices' descriptors, which the trace shows, are the same with or without it.
constexpr int HIGH_FD = 256;

int move_high(int fd) {
    if (fd < 0 || fd >= HIGH_FD) return fd;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD);
    if (high < 0) return fd; // fewer descriptors allowed: where it is will do
    ::close(fd);
    return high;
}

} // namespace

const EmuLockStats& emu_lock_stats() {
    return model.stats;
}

void emu_lock_reset() {
    if (model.file >= 0) ::close(model.file);
    model = {};
    emu_lock = {};
    // Anonymous, so that no run leaves a file behind.
    model.file = move_high(::memfd_create("emu-run-lock", MFD_CLOEXEC));
}

int emu_lock_open(int flags, int mode) {
    if (emu_lock.open_error) {
        errno = emu_lock.open_error;
        return -1;
    }
    if (model.file < 0) {
        errno = EROFS; // no lock file could be made for these goggles
        return -1;
    }
    // Opening the file anew through /proc gives an open file of its own, as open(2) of the path
    // would; a dup would share the lock of the descriptor it copies.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", model.file);
    int fd = move_high(::open(path, (flags & O_ACCMODE) | O_CLOEXEC));
    if (fd < 0) return -1;
    model.stats.opens++;
    model.stats.open_flags = flags;
    model.stats.mode = mode;
    return emu_fd_open(EMU_DEV_LOCK, 0, fd);
}

#include "emu/lock_model.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The program's openings of the lock file are no device the trace follows: their descriptors keep
// out of the low numbers, so that the devices' descriptors, which the trace shows, are the same
// with or without them. The goggles' own descriptor of the file is made with the goggles, before
// the program opens anything, and so takes the same number in every run.
constexpr int HIGH_FD = 256;

int move_high(int fd) {
    if (fd < 0 || fd >= HIGH_FD) return fd;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD);
    if (high < 0) return fd; // fewer descriptors allowed: where it is will do
    ::close(fd);
    return high;
}

} // namespace

void emu_lock_start(EmuLockModel* m) {
    *m = {};
    // Anonymous, so that no run leaves a file behind.
    m->file = ::memfd_create("emu-run-lock", MFD_CLOEXEC);
}

void emu_lock_free(EmuLockModel* m) {
    if (m->file >= 0) ::close(m->file);
    m->file = -1;
}

int emu_lock_open(EmuLockModel* model, const EmuLockConfig& c, EmuCore* core, int flags, int mode) {
    EmuLockModel& m = *model;
    if (c.open_error) {
        errno = c.open_error;
        return -1;
    }
    if (m.file < 0) {
        errno = EROFS; // no lock file could be made for these goggles
        return -1;
    }
    // Opening the file anew through /proc gives an open file of its own, as open(2) of the path
    // would; a dup would share the lock of the descriptor it copies.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", m.file);
    int fd = move_high(::open(path, (flags & O_ACCMODE) | O_CLOEXEC));
    if (fd < 0) return -1;
    m.stats.opens++;
    m.stats.open_flags = flags;
    m.stats.mode = mode;
    return emu_core_fd_open(core, EMU_DEV_LOCK, 0, fd);
}

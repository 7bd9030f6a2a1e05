// The real platform: each seam call is the C library call of the same name.
#include "os/os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

int os_open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int os_close(int fd) {
    return ::close(fd);
}
// A short count is passed on as it is: nothing here writes the rest or retries after EINTR.
ssize_t os_write(int fd, const void* buf, size_t len) {
    return ::write(fd, buf, len);
}
int os_ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}

void* os_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
    return ::mmap(addr, len, prot, flags, fd, offset);
}

int os_flock(int fd, int operation) {
    return ::flock(fd, operation);
}

// The volatile access makes the compiler emit this load each time; through a plain pointer it
// could reuse an earlier value or drop a read whose result goes unused.
uint32_t os_reg_read32(const volatile uint32_t* reg) {
    return *reg;
}
void os_reg_write32(volatile uint32_t* reg, uint32_t value) {
    *reg = value;
}

int os_clock_gettime(clockid_t clock, timespec* ts) {
    return ::clock_gettime(clock, ts);
}
int os_usleep(unsigned int usec) {
    return ::usleep(usec);
}

// _exit does not flush stdio either, so text still in a buffer is lost.
void os_exit(int status) {
    ::_exit(status);
}

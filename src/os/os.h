#pragma once
// The platform seam. Every call the program makes into the device side of the platform goes
// through here: device nodes, sysfs and run-time files, ioctl, mmap, file locks, register access
// in a mapped block, the monotonic clock, sleeping and ending the process. linux.cpp forwards
// each to the C library; emu/ implements them over models of the goggles' devices. Sockets are
// not behind the seam: they are real everywhere.
//
// Errors come back the way the kernel gives them: -1 (MAP_FAILED for os_mmap) and errno.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

// mode is the new file's permissions when flags has O_CREAT, as open(2) takes it.
int os_open(const char* path, int flags, mode_t mode = 0);
int os_close(int fd);
ssize_t os_write(int fd, const void* buf, size_t len);
int os_ioctl(int fd, unsigned long request, void* arg);
void* os_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
// An advisory whole-file lock (flock(2)); the kernel drops it with the last descriptor of its
// open file, however the holder ends.
int os_flock(int fd, int operation);

// One 32-bit device load or store, never cached, merged or left out.
uint32_t os_reg_read32(const volatile uint32_t* reg);
void os_reg_write32(volatile uint32_t* reg, uint32_t value);

int os_clock_gettime(clockid_t clock, timespec* ts);
int os_usleep(unsigned int usec);

// Ends the process at once, without running exit handlers (safe in a signal handler).
[[noreturn]] void os_exit(int status);

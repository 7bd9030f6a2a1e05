#include "emu/emu.h"

#include "os/os.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The goggles in use: how the seam, called by the program with no word of them, finds them.
EmuGoggles* in_use = nullptr;

EmuFdSlot* find_slot(int fd) {
    if (fd < 0) return nullptr;
    for (auto& s : emu_goggles().fds)
        if (s.fd == fd) return &s;
    return nullptr;
}

bool has_prefix(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

[[noreturn]] void die(const char* why) {
    static const char head[] = "emu: ";
    (void)!::write(2, head, sizeof head - 1);
    (void)!::write(2, why, std::strlen(why));
    (void)!::write(2, "\n", 1);
    std::abort();
}

} // namespace

EmuGoggles::EmuGoggles(int64_t start_ms) {
    if (in_use) die("emulated goggles made while others are in use");
    in_use = this;
    clock.virtual_us = start_ms * 1000;
    adc.origin_ms = start_ms;
    emu_fb_start(&fb_model, fb);
    emu_lock_start(&lock_model);
}

EmuGoggles::~EmuGoggles() {
    for (auto& s : fds)
        if (s.fd >= 0) ::close(s.fd);
    emu_fb_free(&fb_model);
    emu_lock_free(&lock_model);
    if (in_use == this) in_use = nullptr;
}

EmuGoggles& emu_goggles() {
    if (!in_use) die("no emulated goggles in use (a test makes an EmuGoggles first)");
    return *in_use;
}

// --- clock ---

void emu_clock_virtual(int64_t start_ms) {
    EmuClock& c = emu_goggles().clock;
    c.is_virtual = true;
    c.virtual_us = start_ms * 1000;
}

void emu_clock_real() {
    emu_goggles().clock.is_virtual = false;
}

int64_t emu_clock_us() {
    const EmuClock& c = emu_goggles().clock;
    if (c.is_virtual) return c.virtual_us;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void emu_clock_advance_us(int64_t us) {
    EmuClock& c = emu_goggles().clock;
    if (c.is_virtual) c.virtual_us += us;
}

int32_t emu_now_ms() {
    return static_cast<int32_t>(static_cast<uint64_t>(emu_clock_us() / 1000));
}
uint64_t emu_sleep_count() {
    return emu_goggles().clock.sleeps;
}
int64_t emu_slept_us() {
    return emu_goggles().clock.slept_us;
}
void emu_set_sleep_hook(void (*hook)()) {
    emu_goggles().sleep_hook = hook;
}

// --- exit ---

void emu_set_exit_hook(void (*hook)(int)) {
    emu_goggles().exit_hook = hook;
}

// --- trace ---

void emu_trace_to(FILE* f) {
    emu_goggles().trace = f;
    emu_goggles().trace_origin_us = emu_clock_us();
}

void emu_trace(const char* fmt, ...) {
    FILE* trace = emu_goggles().trace;
    if (!trace) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    const int64_t since_us = emu_clock_us() - emu_goggles().trace_origin_us;
    std::fprintf(trace, "%lld %s\n", static_cast<long long>(since_us / 1000), line);
}

// --- descriptors ---

int emu_fd_open(EmuDevice dev, int sub, int real_fd) {
    int fd = real_fd >= 0 ? real_fd : ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    for (auto& s : emu_goggles().fds) {
        if (s.fd < 0) {
            s = {fd, dev, sub};
            return fd;
        }
    }
    ::close(fd);
    errno = EMFILE;
    return -1;
}

EmuDevice emu_fd_device(int fd, int* sub) {
    EmuFdSlot* s = find_slot(fd);
    if (!s) return EMU_DEV_NONE;
    if (sub) *sub = s->sub;
    return s->dev;
}

// --- the seam ---

int os_open(const char* path, int flags, mode_t mode) {
    if (std::strcmp(path, "/dev/fb0") == 0) return emu_fb_open(flags);
    if (std::strcmp(path, "/dev/mem") == 0) return emu_adc_open(flags);
    if (std::strcmp(path, "/dev/remote_i2c") == 0) return emu_i2c_open(flags);
    if (has_prefix(path, "/sys/class/pwm/")) return emu_pwm_open(path, flags);
    if (std::strcmp(path, EMU_LOCK_PATH) == 0) return emu_lock_open(flags, static_cast<int>(mode));
    emu_trace("open %s -> ENOENT", path);
    errno = ENOENT;
    return -1;
}

int os_close(int fd) {
    EmuFdSlot* s = find_slot(fd);
    if (!s) {
        errno = EBADF;
        return -1;
    }
    if (s->dev == EMU_DEV_FB) emu_fb_close(fd);
    *s = {};
    return ::close(fd);
}

ssize_t os_write(int fd, const void* buf, size_t len) {
    int sub = 0;
    if (emu_fd_device(fd, &sub) == EMU_DEV_PWM) return emu_pwm_write(sub, buf, len);
    errno = EBADF;
    return -1;
}

int os_ioctl(int fd, unsigned long request, void* arg) {
    switch (emu_fd_device(fd)) {
    case EMU_DEV_FB:
        return emu_fb_ioctl(request, arg);
    case EMU_DEV_I2C:
        return emu_i2c_ioctl(request, arg);
    default:
        errno = ENOTTY;
        return -1;
    }
}

void* os_mmap(void*, size_t len, int prot, int flags, int fd, off_t offset) {
    switch (emu_fd_device(fd)) {
    case EMU_DEV_FB:
        return emu_fb_mmap(len, prot, flags, offset);
    case EMU_DEV_MEM:
        return emu_adc_mmap(len, prot, flags, offset);
    default:
        errno = ENODEV;
        return MAP_FAILED;
    }
}

int os_flock(int fd, int operation) {
    // Only the lock file is a file the kernel would lock for the program; the descriptors of the
    // other models stand for device nodes, which it has no reason to lock.
    if (emu_fd_device(fd) != EMU_DEV_LOCK) {
        errno = EBADF;
        return -1;
    }
    return ::flock(fd, operation);
}

uint32_t os_reg_read32(const volatile uint32_t* reg) {
    if (emu_adc_owns(reg)) return emu_adc_read32(reg);
    return *reg;
}

void os_reg_write32(volatile uint32_t* reg, uint32_t value) {
    if (emu_adc_owns(reg)) {
        emu_adc_write32(reg, value);
        return;
    }
    *reg = value;
}

int os_clock_gettime(clockid_t clock, timespec* ts) {
    const EmuClock& c = emu_goggles().clock;
    if (!c.is_virtual) return ::clock_gettime(clock, ts);
    ts->tv_sec = static_cast<time_t>(c.virtual_us / 1000000);
    ts->tv_nsec = static_cast<long>(c.virtual_us % 1000000) * 1000;
    return 0;
}

int os_usleep(unsigned int usec) {
    EmuGoggles& g = emu_goggles();
    g.clock.sleeps++;
    g.clock.slept_us += usec;
    int rc = 0;
    if (g.clock.is_virtual)
        g.clock.virtual_us += usec;
    else
        rc = ::usleep(usec);
    if (g.sleep_hook) {
        int saved = errno; // the program may look at the sleep's own error
        g.sleep_hook();
        errno = saved;
    }
    return rc;
}

void os_exit(int status) {
    void (*hook)(int) = emu_goggles().exit_hook;
    if (!hook) {
        char why[96];
        std::snprintf(why, sizeof why,
                      "os_exit(%d) on goggles with no exit hook: nobody would see this end",
                      status);
        die(why);
    }
    hook(status);
    ::_exit(status);
}

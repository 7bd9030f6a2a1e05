/*
 * Answers the program's os_ calls by handing them to the device models of the one EmuGoggles in
 * use. os_open chooses a model by path, and the descriptor it registers in the core's table leads
 * later calls back to that device; register accesses are routed by address instead. An EmuGoggles
 * must therefore exist before the first os_ call, and its destructor frees the place for the next.
 * Sleeps move the virtual clock, which is what lets timed work such as an ADC conversion come due.
 */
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
// Read by the seam's functions below and by nothing else.
EmuGoggles* in_use = nullptr;

bool has_prefix(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Writes straight to descriptor 2, so the message does not wait in a stdio buffer that abort need
// not flush.
[[noreturn]] void die(const char* why) {
    static const char head[] = "emu: ";
    (void)!::write(2, head, sizeof head - 1);
    (void)!::write(2, why, std::strlen(why));
    (void)!::write(2, "\n", 1);
    std::abort();
}

// The goggles in use (the process aborts, saying so, when there are none).
EmuGoggles& goggles() {
    if (!in_use) die("no emulated goggles in use (a test makes an EmuGoggles first)");
    return *in_use;
}

} // namespace

EmuGoggles::EmuGoggles(int64_t start_ms) {
    if (in_use) die("emulated goggles made while others are in use");
    in_use = this;
    core.clock.virtual_us = start_ms * 1000;
    // Script times count from the same start as the clock, so a span from 1000 begins one second
    // in.
    adc.origin_ms = start_ms;
    // Gives the model the default layout for now; emu_fb_open copies the configuration again at
    // the first open, so settings made in between take effect.
    emu_fb_start(&fb_model, fb);
    emu_lock_start(&lock_model);
}

EmuGoggles::~EmuGoggles() {
    for (auto& s : core.fds)
        if (s.fd >= 0) ::close(s.fd);
    emu_fb_free(&fb_model);
    emu_lock_free(&lock_model);
    if (in_use == this) in_use = nullptr;
}

// --- clock ---

void emu_clock_virtual(EmuGoggles* g, int64_t start_ms) {
    // The script origin stays where it was, so key times shift against the new clock until
    // emu_adc_set_origin_now is called.
    g->core.clock.is_virtual = true;
    g->core.clock.virtual_us = start_ms * 1000;
}

void emu_clock_real(EmuGoggles* g) {
    g->core.clock.is_virtual = false;
}

int64_t emu_clock_us(const EmuGoggles& g) {
    return emu_core_us(g.core);
}

void emu_clock_advance_us(EmuGoggles* g, int64_t us) {
    emu_core_advance_us(&g->core, us);
}

int32_t emu_now_ms(const EmuGoggles& g) {
    // Keeps the low 32 bits of the milliseconds: 2147483647 is followed by -2147483648.
    return static_cast<int32_t>(static_cast<uint64_t>(emu_clock_us(g) / 1000));
}
uint64_t emu_sleep_count(const EmuGoggles& g) {
    return g.core.clock.sleeps;
}
int64_t emu_slept_us(const EmuGoggles& g) {
    return g.core.clock.slept_us;
}

// --- the seam ---

int os_open(const char* path, int flags, mode_t mode) {
    EmuGoggles& g = goggles();
    if (std::strcmp(path, "/dev/fb0") == 0) return emu_fb_open(&g.fb_model, g.fb, &g.core, flags);
    if (std::strcmp(path, "/dev/mem") == 0)
        return emu_adc_open(&g.adc_model, g.adc, &g.core, flags);
    if (std::strcmp(path, "/dev/remote_i2c") == 0)
        return emu_i2c_open(&g.i2c_model, g.i2c, &g.core, flags);
    if (has_prefix(path, "/sys/class/pwm/"))
        return emu_pwm_open(&g.pwm_model, g.pwm, &g.core, path, flags);
    if (std::strcmp(path, EMU_LOCK_PATH) == 0)
        return emu_lock_open(&g.lock_model, g.lock, &g.core, flags, static_cast<int>(mode));
    // A path no model claims is never tried on the host, so the program cannot reach a real device
    // through here.
    emu_core_trace(g.core, "open %s -> ENOENT", path);
    errno = ENOENT;
    return -1;
}

int os_close(int fd) {
    EmuGoggles& g = goggles();
    EmuFdSlot* s = emu_core_fd_slot(&g.core, fd);
    if (!s) {
        errno = EBADF;
        return -1;
    }
    // The model is told while the slot still names the device. The slot is then emptied before the
    // real close, after which the kernel may hand out the same number again.
    if (s->dev == EMU_DEV_FB) emu_fb_close(&g.fb_model, g.core, fd);
    *s = {};
    return ::close(fd);
}

ssize_t os_write(int fd, const void* buf, size_t len) {
    EmuGoggles& g = goggles();
    int sub = 0;
    if (emu_core_fd_device(g.core, fd, &sub) == EMU_DEV_PWM)
        return emu_pwm_write(&g.pwm_model, g.pwm, &g.core, sub, buf, len);
    errno = EBADF;
    return -1;
}

int os_ioctl(int fd, unsigned long request, void* arg) {
    EmuGoggles& g = goggles();
    // A descriptor missing from the table comes back as EMU_DEV_NONE and so ends in the default
    // branch, like a device without ioctls.
    switch (emu_core_fd_device(g.core, fd)) {
    case EMU_DEV_FB:
        return emu_fb_ioctl(&g.fb_model, &g.fb, &g.core, request, arg);
    case EMU_DEV_I2C:
        return emu_i2c_ioctl(&g.i2c_model, g.i2c, g.core, request, arg);
    default:
        errno = ENOTTY;
        return -1;
    }
}

void* os_mmap(void*, size_t len, int prot, int flags, int fd, off_t offset) {
    EmuGoggles& g = goggles();
    switch (emu_core_fd_device(g.core, fd)) {
    case EMU_DEV_FB:
        return emu_fb_mmap(&g.fb_model, g.fb, g.core, len, prot, flags, offset);
    case EMU_DEV_MEM:
        return emu_adc_mmap(&g.adc_model, g.adc, len, prot, flags, offset);
    default:
        errno = ENODEV;
        return MAP_FAILED;
    }
}

int os_flock(int fd, int operation) {
    // Only the lock file is a file the kernel would lock for the program; the descriptors of the
    // other models stand for device nodes, which it has no reason to lock.
    if (emu_core_fd_device(goggles().core, fd) != EMU_DEV_LOCK) {
        errno = EBADF;
        return -1;
    }
    return ::flock(fd, operation);
}

uint32_t os_reg_read32(const volatile uint32_t* reg) {
    EmuGoggles& g = goggles();
    // An address outside the ADC block is read as ordinary memory, with no logging and no effect
    // on conversions.
    if (emu_adc_owns(g.adc_model, reg)) return emu_adc_read32(&g.adc_model, g.adc, g.core, reg);
    return *reg;
}

void os_reg_write32(volatile uint32_t* reg, uint32_t value) {
    EmuGoggles& g = goggles();
    if (emu_adc_owns(g.adc_model, reg)) {
        emu_adc_write32(&g.adc_model, g.adc, g.core, reg, value);
        return;
    }
    *reg = value;
}

int os_clock_gettime(clockid_t clock, timespec* ts) {
    const EmuClock& c = goggles().core.clock;
    // On the virtual clock the clock id is ignored and every id gives the same time. 1234567 us
    // becomes 1 s and 234567000 ns.
    if (!c.is_virtual) return ::clock_gettime(clock, ts);
    ts->tv_sec = static_cast<time_t>(c.virtual_us / 1000000);
    ts->tv_nsec = static_cast<long>(c.virtual_us % 1000000) * 1000;
    return 0;
}

int os_usleep(unsigned int usec) {
    EmuGoggles& g = goggles();
    EmuClock& c = g.core.clock;
    // Counted on either clock and before sleeping, so the totals show what was asked for, not how
    // long it took.
    c.sleeps++;
    c.slept_us += usec;
    int rc = 0;
    if (c.is_virtual)
        c.virtual_us += usec;
    else
        rc = ::usleep(usec);
    // Runs after the clock has moved, so the hook sees the time at which the program wakes.
    if (g.sleep_hook) {
        int saved = errno; // the program may look at the sleep's own error
        g.sleep_hook(g);
        errno = saved;
    }
    return rc;
}

void os_exit(int status) {
    const EmuGoggles& g = goggles();
    void (*hook)(const EmuGoggles&, int) = g.exit_hook;
    if (!hook) {
        char why[96];
        std::snprintf(why, sizeof why,
                      "os_exit(%d) on goggles with no exit hook: nobody would see this end",
                      status);
        die(why);
    }
    // The hook is the last chance to act: _exit runs no destructors or atexit handlers and flushes
    // no stdio buffers, so the hook must flush whatever output has to survive.
    hook(g, status);
    ::_exit(status);
}

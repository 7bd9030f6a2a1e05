#include "emu/fb_model.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint32_t GUI_LINES = GOGGLES_FB_PAGE_LINES;
constexpr uint32_t GUI_WIDTH = GOGGLES_FB_LINE_PIXELS;
constexpr size_t GUI_LINE_BYTES = GOGGLES_FB_LINE_LENGTH;
// The only virtual height the program ever asks the driver for: every page its memory holds.
constexpr uint32_t PROGRAM_UNLOCK_LINES = GOGGLES_FB_MEMORY_PAGES * GOGGLES_FB_PAGE_LINES;

// The device a call works on: its record, its configuration and the goggles' shared core.
struct Fb {
    EmuFbModel& m;
    EmuFbConfig& c;
    EmuCore& core;
};

size_t gui_bytes(const EmuFbModel& m) {
    return m.size < GUI_LINES * GUI_LINE_BYTES ? m.size : GUI_LINES * GUI_LINE_BYTES;
}

// The goggles' page a line at a time: a line is made only where it differs from the one above
// (every few lines), so filling or checking the page costs little more than a copy of it.
template <typename F> bool each_gui_line(const EmuFbModel& m, F line_fn) {
    uint32_t line[GUI_WIDTH];
    size_t bytes = gui_bytes(m);
    uint32_t made_for = 0;
    for (uint32_t y = 0; static_cast<size_t>(y) * GUI_LINE_BYTES < bytes; ++y) {
        // What a line of the pattern depends on: its gradient step and its checker row.
        uint32_t key = (y * 255 / (GUI_LINES - 1)) << 1 | ((y / 64) & 1);
        if (y == 0 || key != made_for) {
            for (uint32_t x = 0; x < GUI_WIDTH; ++x)
                line[x] = emu_fb_gui_pattern((static_cast<size_t>(y) * GUI_WIDTH + x) * 4);
            made_for = key;
        }
        size_t at = static_cast<size_t>(y) * GUI_LINE_BYTES;
        size_t len = bytes - at < GUI_LINE_BYTES ? bytes - at : GUI_LINE_BYTES;
        if (!line_fn(m.mem + at, line, len)) return false;
    }
    return true;
}

// Memory of the given size: the goggles' page, then zeros. Whatever the program mapped of the
// memory before goes with it.
bool size_memory(EmuFbModel& m, size_t size) {
    emu_fb_free(&m);
    if (size == 0) return true;
    void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return false;
    m.mem = static_cast<uint8_t*>(mem);
    m.size = size;
    each_gui_line(m, [](uint8_t* to, const uint32_t* line, size_t len) {
        std::memcpy(to, line, len);
        return true;
    });
    return true;
}

// What every sound driver keeps true of the state it reports (the kernel's pan code and the
// drivers' check_var see to it): the display lies inside the virtual screen, and the virtual
// screen inside the line and the memory.
const char* state_error(const fb_var_screeninfo& v, const fb_fix_screeninfo& f, char* buf,
                        size_t len) {
    bool wrap = (v.vmode & FB_VMODE_YWRAP) != 0;
    if (v.xres_virtual < v.xres || v.yres_virtual < v.yres)
        std::snprintf(buf, len, "virtual screen %ux%u smaller than the display %ux%u",
                      v.xres_virtual, v.yres_virtual, v.xres, v.yres);
    else if (static_cast<uint64_t>(v.xoffset) + v.xres > v.xres_virtual)
        std::snprintf(buf, len, "xoffset %u + xres %u beyond the virtual width of %u", v.xoffset,
                      v.xres, v.xres_virtual);
    else if (wrap && v.yoffset >= v.yres_virtual)
        std::snprintf(buf, len, "yoffset %u beyond the virtual height of %u lines", v.yoffset,
                      v.yres_virtual);
    else if (!wrap && static_cast<uint64_t>(v.yoffset) + v.yres > v.yres_virtual)
        std::snprintf(buf, len, "yoffset %u + yres %u beyond the virtual height of %u lines",
                      v.yoffset, v.yres, v.yres_virtual);
    else if (static_cast<uint64_t>(v.xres_virtual) * v.bits_per_pixel >
             static_cast<uint64_t>(f.line_length) * 8)
        std::snprintf(buf, len, "a line of %u bytes cannot hold the virtual width of %u at %u bpp",
                      f.line_length, v.xres_virtual, v.bits_per_pixel);
    else if (static_cast<uint64_t>(v.yres_virtual) * f.line_length > f.smem_len)
        std::snprintf(buf, len,
                      "a virtual height of %u lines of %u bytes needs %llu bytes of memory, "
                      "smem is %u",
                      v.yres_virtual, f.line_length,
                      static_cast<unsigned long long>(v.yres_virtual) * f.line_length, f.smem_len);
    else
        return nullptr;
    return buf;
}

// The state after an unlock the driver accepts: its answer applied to the request.
void unlocked_state(const EmuFbConfig& c, const fb_var_screeninfo& req, fb_var_screeninfo* var,
                    fb_fix_screeninfo* fix) {
    *var = req;
    var->yres_virtual = c.unlock_yres_virtual;
    if (c.yoffset_after_unlock >= 0) var->yoffset = static_cast<uint32_t>(c.yoffset_after_unlock);
    if (c.smem_after_unlock) fix->smem_len = c.smem_after_unlock;
}

size_t configured_size(const EmuFbConfig& c) {
    return c.smem_after_unlock > c.fix.smem_len ? c.smem_after_unlock : c.fix.smem_len;
}

int fail(int err) {
    errno = err;
    return -1;
}

// One trace line for a request, then its result the kernel's way. Tracing may touch errno,
// so errno is set last.
int finish(const EmuCore& core, const char* request, const char* detail, int err) {
    const char* name = err ? ::strerrorname_np(err) : nullptr;
    emu_core_trace(core, "fb %s%s -> %d%s%s", request, detail, err ? -1 : 0, err ? " " : "",
                   err ? (name ? name : "?") : "");
    return err ? fail(err) : 0;
}

int get_var(const Fb& fb, fb_var_screeninfo* out) {
    EmuFbModel& m = fb.m;
    EmuFbConfig& c = fb.c;
    ++m.var_reads;
    int err = c.fail_var_read == m.var_reads ? EIO : 0;
    if (!err) *out = m.var;
    return finish(fb.core, "FBIOGET_VSCREENINFO", "", err);
}

int get_fix(const Fb& fb, fb_fix_screeninfo* out) {
    EmuFbModel& m = fb.m;
    EmuFbConfig& c = fb.c;
    ++m.fix_reads;
    int err = c.fail_fix_read == m.fix_reads ? EIO : 0;
    if (!err) *out = m.fix;
    return finish(fb.core, "FBIOGET_FSCREENINFO", "", err);
}

// The kernel's own judgement of a pan request (fb_pan_display): the pan steps the driver
// reports, then the virtual screen.
int pan_error(const EmuFbModel& m, const fb_var_screeninfo& req) {
    const fb_fix_screeninfo& fix = m.fix;
    uint32_t yres = m.var.yres;
    if (req.yoffset > 0) {
        if (req.vmode & FB_VMODE_YWRAP) {
            if (!fix.ywrapstep || req.yoffset % fix.ywrapstep) return EINVAL;
            yres = 0;
        } else if (!fix.ypanstep || req.yoffset % fix.ypanstep) {
            return EINVAL;
        }
    }
    if (req.xoffset > 0 && (!fix.xpanstep || req.xoffset % fix.xpanstep)) return EINVAL;
    if (static_cast<uint64_t>(req.yoffset) + yres > m.var.yres_virtual ||
        static_cast<uint64_t>(req.xoffset) + m.var.xres > m.var.xres_virtual)
        return EINVAL;
    return 0;
}

// FBIOPUT_VSCREENINFO as the kernel's fb_set_var takes it: a request equal to the layout in
// force reaches no driver and succeeds; otherwise the driver's check (refusing what its memory
// cannot hold, and adjusting the rest: its answer), the kernel's own checks of the result,
// then set_par and the kernel's own pan to the offset asked for, whose result is ignored.
// The caller gets the layout as set back. The scripted pan delays and failures stand for the
// program's own pans and are not spent here.
int put_var(const Fb& fb, fb_var_screeninfo* req) {
    EmuFbModel& m = fb.m;
    EmuFbConfig& c = fb.c;
    m.stats.unlock_requests++;
    char detail[80];
    int n = std::snprintf(detail, sizeof detail, " yres_virtual=%u", req->yres_virtual);
    fb_var_screeninfo asked = *req;
    asked.activate &= ~static_cast<uint32_t>(FB_ACTIVATE_KD_TEXT); // the kernel's own bit
    if (!(asked.activate & FB_ACTIVATE_FORCE) && std::memcmp(&asked, &m.var, sizeof asked) == 0) {
        std::snprintf(detail + n, sizeof detail - static_cast<size_t>(n), " unchanged");
        return finish(fb.core, "FBIOPUT_VSCREENINFO", detail, 0);
    }
    // The kernel's checks before the driver's: at least 8x8, sizes that do not overflow.
    if (asked.xres < 8 || asked.yres < 8 ||
        static_cast<uint64_t>(asked.xres) * asked.yres > UINT32_MAX ||
        static_cast<uint64_t>(asked.xres_virtual) * asked.yres_virtual > UINT32_MAX)
        return finish(fb.core, "FBIOPUT_VSCREENINFO", detail, EINVAL);
    // The driver's check_var: it refuses a virtual height its memory cannot hold (and here an
    // answer no sound driver could give), and answers with the layout it would set.
    fb_var_screeninfo var = m.var;
    fb_fix_screeninfo fix = m.fix;
    unlocked_state(c, asked, &var, &fix);
    char why[160];
    bool driver_refuses =
        c.refuse_unlock ||
        static_cast<uint64_t>(asked.yres_virtual) * m.fix.line_length > m.fix.smem_len ||
        (!c.faulty && state_error(var, fix, why, sizeof why));
    // The kernel's check of the answer, which holds a faulty driver too.
    bool kernel_refuses = var.xres_virtual < var.xres || var.yres_virtual < var.yres;
    if (driver_refuses || kernel_refuses)
        return finish(fb.core, "FBIOPUT_VSCREENINFO", detail, EINVAL);
    *req = var;
    if ((var.activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_NOW) // checked, not applied
        return finish(fb.core, "FBIOPUT_VSCREENINFO", detail, 0);
    m.var = var;
    m.fix = fix;
    m.stats.yres_virtual = m.var.yres_virtual;
    // set_par has taken the layout, offsets included; the kernel then pans there itself.
    m.stats.yoffset = static_cast<int>(m.var.yoffset);
    int pan_err = pan_error(m, m.var);
    m.stats.kernel_pans++;
    n += std::snprintf(detail + n, sizeof detail - static_cast<size_t>(n),
                       " set_par, pan yoffset=%u", m.var.yoffset);
    if (pan_err)
        std::snprintf(detail + n, sizeof detail - static_cast<size_t>(n), " (%s ignored)",
                      ::strerrorname_np(pan_err));
    return finish(fb.core, "FBIOPUT_VSCREENINFO", detail, 0);
}

int pan(const Fb& fb, const fb_var_screeninfo* req) {
    EmuFbModel& m = fb.m;
    EmuFbConfig& c = fb.c;
    if (c.pan_delay_us > 0) emu_core_advance_us(&fb.core, c.pan_delay_us);
    bool to_zero = req->yoffset == 0;
    int* countdown = to_zero ? &c.fail_zero_pans : &c.fail_pans;
    int err = pan_error(m, *req);
    if (!err && *countdown > 0) {
        --*countdown;
        err = EINVAL;
    }
    if (to_zero) {
        m.stats.pans_to_zero++;
        if (err) m.stats.pans_to_zero_failed++;
    } else if (err) {
        m.stats.frame_pans_failed++;
    } else {
        m.stats.frame_pans_ok++;
    }
    if (!err) {
        if (to_zero) m.stats.shown_before_exit = m.stats.yoffset;
        m.var.xoffset = req->xoffset;
        m.var.yoffset = req->yoffset;
        if (req->vmode & FB_VMODE_YWRAP)
            m.var.vmode |= FB_VMODE_YWRAP;
        else
            m.var.vmode &= ~static_cast<uint32_t>(FB_VMODE_YWRAP);
        m.stats.yoffset = static_cast<int>(req->yoffset);
    }
    char detail[40];
    std::snprintf(detail, sizeof detail, " yoffset=%u", req->yoffset);
    int result = finish(fb.core, "FBIOPAN_DISPLAY", detail, err);
    // A signal that comes while the driver waits for the vertical blank is delivered as the
    // call returns, after the pan has taken effect (or failed).
    if (!to_zero && c.signal_during_pan) {
        int signo = c.signal_during_pan;
        c.signal_during_pan = 0;
        int saved = errno;
        std::raise(signo);
        errno = saved;
    }
    return result;
}

} // namespace

void emu_fb_set_size(EmuFbConfig* c, uint32_t xres, uint32_t yres) {
    c->var.xres = xres;
    c->var.yres = yres;
}

const char* emu_fb_config_error(const EmuFbConfig& c, char* buf, size_t len) {
    if (c.faulty) return nullptr;
    char why[160];
    if (state_error(c.var, c.fix, why, sizeof why)) {
        std::snprintf(buf, len, "%s", why);
        return buf;
    }
    // The answer to the program's unlock, when the driver would take it (a layout unlocked
    // already is never asked again: the kernel does not pass an unchanged one on).
    if (c.refuse_unlock ||
        static_cast<uint64_t>(PROGRAM_UNLOCK_LINES) * c.fix.line_length > c.fix.smem_len ||
        (c.var.yres_virtual == PROGRAM_UNLOCK_LINES && !(c.var.activate & FB_ACTIVATE_FORCE)))
        return nullptr;
    fb_var_screeninfo req = c.var;
    req.yres_virtual = PROGRAM_UNLOCK_LINES;
    fb_var_screeninfo var = {};
    fb_fix_screeninfo fix = c.fix;
    unlocked_state(c, req, &var, &fix);
    if (!state_error(var, fix, why, sizeof why)) return nullptr;
    std::snprintf(buf, len, "after the unlock: %s", why);
    return buf;
}

uint32_t emu_fb_gui_pattern(size_t off) {
    // Something like a user interface: gradients with a checker, no two neighbours alike.
    uint32_t p = static_cast<uint32_t>(off / 4);
    uint32_t x = p % 1920, y = p / 1920;
    uint32_t check = ((x / 64) ^ (y / 64)) & 1;
    return 0xff000000u | ((x * 255 / 1919) << 16) | ((y * 255 / 1079) << 8) |
           (check ? 0x80 : 0x20) | (p & 1);
}

bool emu_fb_gui_page_intact(const EmuFbModel& m) {
    if (!m.mem) return true;
    return each_gui_line(m, [](const uint8_t* at, const uint32_t* line, size_t len) {
        return std::memcmp(at, line, len) == 0;
    });
}

const uint8_t* emu_fb_memory(const EmuFbModel& m) {
    return m.stats.mapped ? m.mem : nullptr;
}

fb_var_screeninfo emu_fb_default_var() {
    fb_var_screeninfo v = {};
    v.xres = GOGGLES_FB_LINE_PIXELS;
    v.yres = GOGGLES_FB_PAGE_LINES;
    v.xres_virtual = GOGGLES_FB_LINE_PIXELS;
    v.yres_virtual = GOGGLES_FB_BOOT_PAGES * GOGGLES_FB_PAGE_LINES;
    v.bits_per_pixel = GOGGLES_FB_BITS_PER_PIXEL;
    v.red = {16, 8, 0};
    v.green = {8, 8, 0};
    v.blue = {0, 8, 0};
    v.transp = {24, 8, 0};
    return v;
}

fb_fix_screeninfo emu_fb_default_fix() {
    fb_fix_screeninfo f = {};
    std::strncpy(f.id, "arfb", sizeof f.id);
    f.type = FB_TYPE_PACKED_PIXELS;
    f.visual = FB_VISUAL_TRUECOLOR;
    f.line_length = GOGGLES_FB_LINE_LENGTH;
    f.smem_len = GOGGLES_FB_MEMORY_PAGES * GOGGLES_FB_PAGE_BYTES;
    f.ypanstep = 1; // what a driver that pans reports; no sideways pan, no wrap
    return f;
}

void emu_fb_start(EmuFbModel* m, const EmuFbConfig& c) {
    *m = {};
    m->var = c.var;
    m->fix = c.fix;
    m->stats.yres_virtual = c.var.yres_virtual;
}

void emu_fb_free(EmuFbModel* m) {
    if (m->mem) ::munmap(m->mem, m->size);
    m->mem = nullptr;
    m->size = 0;
}

int emu_fb_open(EmuFbModel* model, const EmuFbConfig& c, EmuCore* core, int) {
    EmuFbModel& m = *model;
    if (!c.present) return finish(*core, "open", "", ENOENT);
    char why[200];
    if (emu_fb_config_error(c, why, sizeof why))
        throw std::invalid_argument(std::string("emulated /dev/fb0 set up as no driver can be: ") +
                                    why);
    // The configuration is final once the program opens the device.
    if (configured_size(c) != m.size && !size_memory(m, configured_size(c))) return fail(ENOMEM);
    if (!m.opened) {
        m.opened = true;
        m.var = c.var;
        m.fix = c.fix;
        m.var_reads = m.fix_reads = 0;
        m.stats.yoffset = m.stats.shown_before_exit = static_cast<int>(m.var.yoffset);
        m.stats.yres_virtual = m.var.yres_virtual;
    }
    int fd = emu_core_fd_open(core, EMU_DEV_FB, 0, -1);
    emu_core_trace(*core, "fb open -> %d", fd);
    if (fd < 0) return -1;
    m.stats.opens++;
    m.stats.open_descriptors++;
    return fd;
}

void emu_fb_close(EmuFbModel* m, const EmuCore& core, int fd) {
    if (m->stats.open_descriptors > 0) m->stats.open_descriptors--;
    emu_core_trace(core, "fb close %d", fd);
}

int emu_fb_ioctl(EmuFbModel* m, EmuFbConfig* c, EmuCore* core, unsigned long request, void* arg) {
    const Fb fb{*m, *c, *core};
    m->stats.ioctls++;
    switch (request) {
    case FBIOGET_VSCREENINFO:
        return get_var(fb, static_cast<fb_var_screeninfo*>(arg));
    case FBIOGET_FSCREENINFO:
        return get_fix(fb, static_cast<fb_fix_screeninfo*>(arg));
    case FBIOPUT_VSCREENINFO:
        return put_var(fb, static_cast<fb_var_screeninfo*>(arg));
    case FBIOPAN_DISPLAY:
        return pan(fb, static_cast<const fb_var_screeninfo*>(arg));
    default:
        char detail[32];
        std::snprintf(detail, sizeof detail, " 0x%lx", request);
        return finish(fb.core, "ioctl", detail, ENOTTY);
    }
}

// The program gets the memory itself, where the kernel would map the same pages for it: every
// mapping of the device is the one memory. The kernel's rules for the request still hold: a
// page-aligned offset, inside the memory the driver reports. Only a shared mapping at a place of
// the model's choosing is modelled (a private one would be a copy the screen never shows).
void* emu_fb_mmap(EmuFbModel* model, const EmuFbConfig& c, const EmuCore& core, size_t len, int,
                  int flags, off_t offset) {
    EmuFbModel& m = *model;
    int err = 0;
    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    if (c.fail_mmap)
        err = ENOMEM;
    else if (len == 0 || offset < 0 || static_cast<size_t>(offset) % page != 0 ||
             static_cast<size_t>(offset) + len > m.fix.smem_len ||
             static_cast<size_t>(offset) + len > m.size)
        err = EINVAL;
    else if (((flags & MAP_TYPE) != MAP_SHARED && (flags & MAP_TYPE) != MAP_SHARED_VALIDATE) ||
             (flags & MAP_FIXED))
        err = EINVAL;
    void* p = err ? MAP_FAILED : m.mem + offset;
    if (!err) m.stats.mapped = true;
    char detail[64];
    std::snprintf(detail, sizeof detail, " len=%zu offset=%ld", len, static_cast<long>(offset));
    finish(core, "mmap", detail, err);
    return p;
}

#include "emu/emu.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

EmuFbConfig emu_fb;

namespace {

constexpr uint32_t GUI_LINES = 1080;
constexpr int MAX_PROGRAM_MAPS = 8;
// The only virtual height the program ever asks the driver for.
constexpr uint32_t PROGRAM_UNLOCK_LINES = 3240;

struct ProgramMap {
    void* addr = nullptr;
    size_t len = 0;
    int prot = 0;
    int flags = 0;
    off_t offset = 0;
};

// The driver's state. The memfd and the model's own view of it outlive resets (only resized),
// so a run of many tests does not pile up descriptors.
struct FbModel {
    int memfd = -1;
    uint8_t* view = nullptr;
    size_t size = 0;
    fb_var_screeninfo var = {}; // current: changed by an accepted unlock and by pans
    fb_fix_screeninfo fix = {};
    int var_reads = 0;
    int fix_reads = 0;
    bool opened_since_reset = false;
    ProgramMap maps[MAX_PROGRAM_MAPS];
    EmuFbStats stats;
};

FbModel model;

size_t gui_bytes() {
    return model.size < GUI_LINES * 7680 ? model.size : GUI_LINES * 7680;
}

// The goggles' page as it is at reset, computed once per process; resets copy it in and the
// intactness check compares against it (both are a libc call over 8 MB, not a loop per pixel).
const uint32_t* gui_reference() {
    static uint32_t ref[GUI_LINES * 1920];
    static bool ready = false;
    if (!ready) {
        for (size_t p = 0; p < GUI_LINES * 1920; ++p) ref[p] = emu_fb_gui_pattern(p * 4);
        ready = true;
    }
    return ref;
}

void fill_gui_page() {
    std::memcpy(model.view, gui_reference(), gui_bytes());
}

void fork_child();

// Fresh memory of the given size: the goggles' page, then zeros. The program's old mappings
// are dropped first. At an unchanged size the pages already faulted in are rewritten and the
// rest is punched out, which is much cheaper than faulting in a new memory on every reset.
bool size_memory(size_t size) {
    for (auto& m : model.maps) {
        if (m.addr) ::munmap(m.addr, m.len);
        m = {};
    }
    if (model.memfd < 0) {
        model.memfd = ::memfd_create("emu-fb0", MFD_CLOEXEC);
        if (model.memfd < 0) return false;
        static bool fork_handler = false;
        if (!fork_handler) fork_handler = ::pthread_atfork(nullptr, nullptr, fork_child) == 0;
    }
    if (size != model.size || !model.view) {
        if (model.view) ::munmap(model.view, model.size);
        model.view = nullptr;
        model.size = 0;
        if (::ftruncate(model.memfd, 0) != 0 ||
            ::ftruncate(model.memfd, static_cast<off_t>(size)) != 0)
            return false;
        if (size == 0) return true;
        void* v = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, model.memfd, 0);
        if (v == MAP_FAILED) return false;
        model.view = static_cast<uint8_t*>(v);
        model.size = size;
    } else if (size > gui_bytes()) {
        off_t from = static_cast<off_t>(gui_bytes());
        if (::fallocate(model.memfd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from,
                        static_cast<off_t>(size) - from) != 0)
            std::memset(model.view + from, 0, size - static_cast<size_t>(from));
    }
    fill_gui_page();
    return true;
}

// The child of a fork shares the parent's memfd: a child that writes, resizes or punches it
// would change the parent's device under the parent's mappings (a shrink makes the parent's next
// store into its page a SIGBUS). So the child moves everything onto a copy of its own: the
// model's view, the program's mappings (same addresses, so the program's pointers stay good)
// and the descriptors the program holds. Only system calls and memcpy: another thread of the
// parent may have held any lock at the fork.
void fork_child() {
    if (model.memfd < 0 || !model.view) return;
    auto die = [](const char* what) {
        static const char msg[] = "emu: forked child cannot copy the framebuffer: ";
        (void)!::write(2, msg, sizeof msg - 1);
        (void)!::write(2, what, std::strlen(what));
        (void)!::write(2, "\n", 1);
        ::_exit(70);
    };
    int own = ::memfd_create("emu-fb0", MFD_CLOEXEC);
    if (own < 0) die("memfd_create");
    if (::ftruncate(own, static_cast<off_t>(model.size)) != 0) die("ftruncate");
    void* v = ::mmap(nullptr, model.size, PROT_READ | PROT_WRITE, MAP_SHARED, own, 0);
    if (v == MAP_FAILED) die("mmap");
    auto* copy = static_cast<uint8_t*>(v);
    // Only what holds data: resets punch the pages below the goggles' page out.
    off_t end = static_cast<off_t>(model.size);
    for (off_t pos = 0; pos < end;) {
        off_t data = ::lseek(model.memfd, pos, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;
        off_t hole = data < 0 ? end : ::lseek(model.memfd, data, SEEK_HOLE);
        if (data < 0) data = pos;
        if (hole < 0 || hole > end) hole = end;
        std::memcpy(copy + data, model.view + data, static_cast<size_t>(hole - data));
        pos = hole;
    }
    for (const ProgramMap& m : model.maps)
        if (m.addr &&
            ::mmap(m.addr, m.len, m.prot, m.flags | MAP_FIXED, own, m.offset) == MAP_FAILED)
            die("mmap of the program's mapping");
    if (!emu_fd_repoint(EMU_DEV_FB, own)) die("dup3");
    ::munmap(model.view, model.size);
    ::close(model.memfd);
    model.view = copy;
    model.memfd = own;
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

size_t configured_size() {
    return emu_fb.smem_after_unlock > emu_fb.fix.smem_len ? emu_fb.smem_after_unlock
                                                          : emu_fb.fix.smem_len;
}

int fail(int err) {
    errno = err;
    return -1;
}

// One trace line for a request, then its result the kernel's way. Tracing may touch errno,
// so errno is set last.
int finish(const char* request, const char* detail, int err) {
    const char* name = err ? ::strerrorname_np(err) : nullptr;
    emu_trace("fb %s%s -> %d%s%s", request, detail, err ? -1 : 0, err ? " " : "",
              err ? (name ? name : "?") : "");
    return err ? fail(err) : 0;
}

int get_var(fb_var_screeninfo* out) {
    ++model.var_reads;
    int err = emu_fb.fail_var_read == model.var_reads ? EIO : 0;
    if (!err) *out = model.var;
    return finish("FBIOGET_VSCREENINFO", "", err);
}

int get_fix(fb_fix_screeninfo* out) {
    ++model.fix_reads;
    int err = emu_fb.fail_fix_read == model.fix_reads ? EIO : 0;
    if (!err) *out = model.fix;
    return finish("FBIOGET_FSCREENINFO", "", err);
}

// The kernel's own judgement of a pan request (fb_pan_display): the pan steps the driver
// reports, then the virtual screen.
int pan_error(const fb_var_screeninfo& req) {
    const fb_fix_screeninfo& fix = model.fix;
    uint32_t yres = model.var.yres;
    if (req.yoffset > 0) {
        if (req.vmode & FB_VMODE_YWRAP) {
            if (!fix.ywrapstep || req.yoffset % fix.ywrapstep) return EINVAL;
            yres = 0;
        } else if (!fix.ypanstep || req.yoffset % fix.ypanstep) {
            return EINVAL;
        }
    }
    if (req.xoffset > 0 && (!fix.xpanstep || req.xoffset % fix.xpanstep)) return EINVAL;
    if (static_cast<uint64_t>(req.yoffset) + yres > model.var.yres_virtual ||
        static_cast<uint64_t>(req.xoffset) + model.var.xres > model.var.xres_virtual)
        return EINVAL;
    return 0;
}

// FBIOPUT_VSCREENINFO as the kernel's fb_set_var takes it: a request equal to the layout in
// force reaches no driver and succeeds; otherwise the driver's check (refusing what its memory
// cannot hold, and adjusting the rest: its answer), the kernel's own checks of the result,
// then set_par and the kernel's own pan to the offset asked for, whose result is ignored.
// The caller gets the layout as set back. The scripted pan delays and failures stand for the
// program's own pans and are not spent here.
int put_var(fb_var_screeninfo* req) {
    model.stats.unlock_requests++;
    char detail[80];
    int n = std::snprintf(detail, sizeof detail, " yres_virtual=%u", req->yres_virtual);
    fb_var_screeninfo asked = *req;
    asked.activate &= ~static_cast<uint32_t>(FB_ACTIVATE_KD_TEXT); // the kernel's own bit
    if (!(asked.activate & FB_ACTIVATE_FORCE) &&
        std::memcmp(&asked, &model.var, sizeof asked) == 0) {
        std::snprintf(detail + n, sizeof detail - static_cast<size_t>(n), " unchanged");
        return finish("FBIOPUT_VSCREENINFO", detail, 0);
    }
    // The kernel's checks before the driver's: at least 8x8, sizes that do not overflow.
    if (asked.xres < 8 || asked.yres < 8 ||
        static_cast<uint64_t>(asked.xres) * asked.yres > UINT32_MAX ||
        static_cast<uint64_t>(asked.xres_virtual) * asked.yres_virtual > UINT32_MAX)
        return finish("FBIOPUT_VSCREENINFO", detail, EINVAL);
    // The driver's check_var: it refuses a virtual height its memory cannot hold (and here an
    // answer no sound driver could give), and answers with the layout it would set.
    fb_var_screeninfo var = model.var;
    fb_fix_screeninfo fix = model.fix;
    unlocked_state(emu_fb, asked, &var, &fix);
    char why[160];
    bool driver_refuses =
        emu_fb.refuse_unlock ||
        static_cast<uint64_t>(asked.yres_virtual) * model.fix.line_length > model.fix.smem_len ||
        (!emu_fb.faulty && state_error(var, fix, why, sizeof why));
    // The kernel's check of the answer, which holds a faulty driver too.
    bool kernel_refuses = var.xres_virtual < var.xres || var.yres_virtual < var.yres;
    if (driver_refuses || kernel_refuses) return finish("FBIOPUT_VSCREENINFO", detail, EINVAL);
    *req = var;
    if ((var.activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_NOW) // checked, not applied
        return finish("FBIOPUT_VSCREENINFO", detail, 0);
    model.var = var;
    model.fix = fix;
    model.stats.yres_virtual = model.var.yres_virtual;
    // set_par has taken the layout, offsets included; the kernel then pans there itself.
    model.stats.yoffset = static_cast<int>(model.var.yoffset);
    int pan_err = pan_error(model.var);
    model.stats.kernel_pans++;
    n += std::snprintf(detail + n, sizeof detail - static_cast<size_t>(n),
                       " set_par, pan yoffset=%u", model.var.yoffset);
    if (pan_err)
        std::snprintf(detail + n, sizeof detail - static_cast<size_t>(n), " (%s ignored)",
                      ::strerrorname_np(pan_err));
    return finish("FBIOPUT_VSCREENINFO", detail, 0);
}

int pan(const fb_var_screeninfo* req) {
    if (emu_fb.pan_delay_us > 0) emu_clock_advance_us(emu_fb.pan_delay_us);
    bool to_zero = req->yoffset == 0;
    int* countdown = to_zero ? &emu_fb.fail_zero_pans : &emu_fb.fail_pans;
    int err = pan_error(*req);
    if (!err && *countdown > 0) {
        --*countdown;
        err = EINVAL;
    }
    if (to_zero) {
        model.stats.pans_to_zero++;
        if (err) model.stats.pans_to_zero_failed++;
    } else if (err) {
        model.stats.frame_pans_failed++;
    } else {
        model.stats.frame_pans_ok++;
    }
    if (!err) {
        if (to_zero) model.stats.shown_before_exit = model.stats.yoffset;
        model.var.xoffset = req->xoffset;
        model.var.yoffset = req->yoffset;
        if (req->vmode & FB_VMODE_YWRAP)
            model.var.vmode |= FB_VMODE_YWRAP;
        else
            model.var.vmode &= ~static_cast<uint32_t>(FB_VMODE_YWRAP);
        model.stats.yoffset = static_cast<int>(req->yoffset);
    }
    char detail[40];
    std::snprintf(detail, sizeof detail, " yoffset=%u", req->yoffset);
    int result = finish("FBIOPAN_DISPLAY", detail, err);
    // A signal that comes while the driver waits for the vertical blank is delivered as the
    // call returns, after the pan has taken effect (or failed).
    if (!to_zero && emu_fb.signal_during_pan) {
        int signo = emu_fb.signal_during_pan;
        emu_fb.signal_during_pan = 0;
        int saved = errno;
        std::raise(signo);
        errno = saved;
    }
    return result;
}

} // namespace

void emu_fb_set_size(uint32_t xres, uint32_t yres) {
    emu_fb.var.xres = xres;
    emu_fb.var.yres = yres;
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

const EmuFbStats& emu_fb_stats() {
    return model.stats;
}

uint32_t emu_fb_gui_pattern(size_t off) {
    // Something like a user interface: gradients with a checker, no two neighbours alike.
    uint32_t p = static_cast<uint32_t>(off / 4);
    uint32_t x = p % 1920, y = p / 1920;
    uint32_t check = ((x / 64) ^ (y / 64)) & 1;
    return 0xff000000u | ((x * 255 / 1919) << 16) | ((y * 255 / 1079) << 8) |
           (check ? 0x80 : 0x20) | (p & 1);
}

bool emu_fb_gui_page_intact() {
    return model.view && std::memcmp(model.view, gui_reference(), gui_bytes()) == 0;
}

const uint8_t* emu_fb_memory() {
    return model.stats.mapped ? model.view : nullptr;
}

void emu_fb_reset() {
    emu_fb = {};
    fb_var_screeninfo& v = emu_fb.var;
    v.xres = 1920;
    v.yres = 1080;
    v.xres_virtual = 1920;
    v.yres_virtual = 2160;
    v.bits_per_pixel = 32;
    v.red = {16, 8, 0};
    v.green = {8, 8, 0};
    v.blue = {0, 8, 0};
    v.transp = {24, 8, 0};
    fb_fix_screeninfo& f = emu_fb.fix;
    std::strncpy(f.id, "arfb", sizeof f.id);
    f.type = FB_TYPE_PACKED_PIXELS;
    f.visual = FB_VISUAL_TRUECOLOR;
    f.line_length = 7680;
    f.smem_len = 24883200;
    f.ypanstep = 1; // what a driver that pans reports; no sideways pan, no wrap

    model.var = emu_fb.var;
    model.fix = emu_fb.fix;
    model.var_reads = model.fix_reads = 0;
    model.opened_since_reset = false;
    model.stats = {};
    model.stats.yres_virtual = emu_fb.var.yres_virtual;
    size_memory(f.smem_len);
}

int emu_fb_open(int) {
    if (!emu_fb.present) return finish("open", "", ENOENT);
    char why[200];
    if (emu_fb_config_error(emu_fb, why, sizeof why))
        throw std::invalid_argument(std::string("emulated /dev/fb0 set up as no driver can be: ") +
                                    why);
    // The configuration is final once the program opens the device.
    if (configured_size() != model.size && !size_memory(configured_size())) return fail(ENOMEM);
    if (!model.opened_since_reset) {
        model.opened_since_reset = true;
        model.var = emu_fb.var;
        model.fix = emu_fb.fix;
        model.var_reads = model.fix_reads = 0;
        model.stats.yoffset = model.stats.shown_before_exit = static_cast<int>(model.var.yoffset);
        model.stats.yres_virtual = model.var.yres_virtual;
    }
    // Each open is its own descriptor of the one memory, as each open of the device node is.
    int dup = ::fcntl(model.memfd, F_DUPFD_CLOEXEC, 0);
    int fd = dup < 0 ? -1 : emu_fd_open(EMU_DEV_FB, 0, dup);
    emu_trace("fb open -> %d", fd);
    if (fd < 0) return -1;
    model.stats.opens++;
    model.stats.open_descriptors++;
    return fd;
}

void emu_fb_close(int fd) {
    if (model.stats.open_descriptors > 0) model.stats.open_descriptors--;
    emu_trace("fb close %d", fd);
}

int emu_fb_ioctl(unsigned long request, void* arg) {
    model.stats.ioctls++;
    switch (request) {
    case FBIOGET_VSCREENINFO:
        return get_var(static_cast<fb_var_screeninfo*>(arg));
    case FBIOGET_FSCREENINFO:
        return get_fix(static_cast<fb_fix_screeninfo*>(arg));
    case FBIOPUT_VSCREENINFO:
        return put_var(static_cast<fb_var_screeninfo*>(arg));
    case FBIOPAN_DISPLAY:
        return pan(static_cast<const fb_var_screeninfo*>(arg));
    default:
        char detail[32];
        std::snprintf(detail, sizeof detail, " 0x%lx", request);
        return finish("ioctl", detail, ENOTTY);
    }
}

void* emu_fb_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
    void* p = MAP_FAILED;
    int err = 0;
    if (emu_fb.fail_mmap)
        err = ENOMEM;
    else if (len == 0 || offset < 0 || static_cast<size_t>(offset) + len > model.fix.smem_len ||
             static_cast<size_t>(offset) + len > model.size)
        err = EINVAL;
    else if ((p = ::mmap(addr, len, prot, flags, fd, offset)) == MAP_FAILED)
        err = errno;
    if (p != MAP_FAILED) {
        model.stats.mapped = true;
        for (auto& m : model.maps)
            if (!m.addr) {
                m = {p, len, prot, flags, offset};
                break;
            }
    }
    char detail[64];
    std::snprintf(detail, sizeof detail, " len=%zu offset=%ld", len, static_cast<long>(offset));
    finish("mmap", detail, err);
    return p;
}

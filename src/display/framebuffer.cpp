#include "display/framebuffer.h"

#include "display/canvas.h"
#include "os/os.h"
#include "os/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

namespace {

constexpr int FB_BACK_PAGE_1 = 1080;
constexpr int FB_BACK_PAGE_2 = 2160;
constexpr int FB_PAN_TOLERATED = FB_PAN_GIVE_UP - 1;

bool known_page(uint32_t yoffset) {
    return yoffset == FB_GUI_PAGE || yoffset == FB_BACK_PAGE_1 || yoffset == FB_BACK_PAGE_2;
}

bool channel_is(const fb_bitfield& b, uint32_t offset) {
    return b.offset == offset && b.length == 8 && b.msb_right == 0;
}

// Every refusal after the open ends here: the descriptor goes, the mapping (if any) stays for
// the few instructions the process has left.
int give_up(FramePages* fp, int fd) {
    os_close(fd);
    if (fp->fd == fd) fp->fd = -1;
    return -1;
}

} // namespace

bool fb_layout_ok(const fb_fix_screeninfo& fix, const fb_var_screeninfo& var) {
    bool size_ok = (var.xres == 1920 && var.yres == 1080) || (var.xres == 1280 && var.yres == 720);
    // The id is compared with its terminator, so "arfb" with anything after it is another
    // driver.
    return size_ok && std::strncmp(fix.id, "arfb", sizeof fix.id) == 0 &&
           fix.type == FB_TYPE_PACKED_PIXELS && var.bits_per_pixel == 32 && var.xoffset == 0 &&
           (var.vmode & FB_VMODE_YWRAP) == 0 && var.xres_virtual >= var.xres &&
           var.xres_virtual <= 1920 && var.yres_virtual >= 2 * FB_PAGE_LINES &&
           fix.line_length == FB_LINE_LENGTH && channel_is(var.red, 16) &&
           channel_is(var.green, 8) && channel_is(var.blue, 0) && channel_is(var.transp, 24);
}

void fb_report_layout(const fb_fix_screeninfo& fix, const fb_var_screeninfo& var, bool dual_mode) {
    std::fprintf(stderr,
                 "unsupported fb0 layout: id=%.16s %ux%u virt=%ux%u bpp=%u stride=%u smem=%u "
                 "(need arfb, 1280x720 or 1920x1080, stride=7680, yvirt>=2160, ARGB8888)\n",
                 fix.id, var.xres, var.yres, var.xres_virtual, var.yres_virtual, var.bits_per_pixel,
                 fix.line_length, fix.smem_len);
    std::fprintf(stderr, "(capacity for this mode needs smem >= %u bytes)\n",
                 dual_mode ? FB_THREE_PAGE_BYTES : FB_TWO_PAGE_BYTES);
}

namespace {

// The records as the driver reports them at start; -1 after the system's report.
int read_layout(int fd, fb_var_screeninfo* var, fb_fix_screeninfo* fix) {
    if (os_ioctl(fd, FBIOGET_VSCREENINFO, var) < 0 || os_ioctl(fd, FBIOGET_FSCREENINFO, fix) < 0) {
        std::perror("ioctl");
        return -1;
    }
    return 0;
}

// The layout the goggles came up with: the one accepted, showing a known page, with memory for
// at least one page of ours.
int check_layout(const fb_fix_screeninfo& fix, const fb_var_screeninfo& var) {
    if (!fb_layout_ok(fix, var)) {
        fb_report_layout(fix, var, false);
        return -1;
    }
    if (!known_page(var.yoffset)) {
        std::fprintf(stderr, "refusing: unknown pan offset (yoffset=%d; allowed: 0/%d/%d)\n",
                     static_cast<int>(var.yoffset), FB_BACK_PAGE_1, FB_BACK_PAGE_2);
        return -1;
    }
    if (fix.smem_len < FB_TWO_PAGE_BYTES) {
        std::fprintf(stderr, "refusing: fb0 too small for a 1080-line page (smem=%u < %u)\n",
                     fix.smem_len, FB_TWO_PAGE_BYTES);
        return -1;
    }
    return 0;
}

// The goggles' driver comes up with two pages of virtual height; a third exists only if the
// memory behind it does and the driver agrees to the larger virtual screen. True when it did;
// otherwise the program makes do with one page, and says why.
bool unlock_third_page(int fd, const fb_var_screeninfo& var, const fb_fix_screeninfo& fix) {
    if (fix.smem_len < FB_THREE_PAGE_BYTES) {
        std::fprintf(stderr, "fb0 backing < 3240 lines — single page @1080, FBIOPUT skipped, "
                             "page @2160 never written\n");
        return false;
    }
    fb_var_screeninfo unlock = var;
    unlock.yres_virtual = FB_UNLOCKED_YRES_VIRTUAL;
    if (os_ioctl(fd, FBIOPUT_VSCREENINFO, &unlock) != 0) {
        std::fprintf(stderr,
                     "FBIOPUT yvirt=3240 failed errno=%d — SAFE FALLBACK: single page @1080, "
                     "page @2160 never written\n",
                     errno);
        return false;
    }
    return true;
}

// The driver may have changed more than the virtual height (or nothing at all): only what it
// reports after the unlock counts, and it must hold the page mode chosen. Publishes the mode,
// the page shown and the display size.
int reread_layout(FramePages* fp, int fd, fb_fix_screeninfo* fix, fb_var_screeninfo* var) {
    if (os_ioctl(fd, FBIOGET_FSCREENINFO, fix) < 0 || os_ioctl(fd, FBIOGET_VSCREENINFO, var) < 0) {
        std::perror("ioctl re-get");
        return -1;
    }
    bool dual = !fp->single_page;
    uint32_t need = dual ? FB_THREE_PAGE_BYTES : FB_TWO_PAGE_BYTES;
    if (!fb_layout_ok(*fix, *var) || fix->smem_len < need ||
        (dual && var->yres_virtual != FB_UNLOCKED_YRES_VIRTUAL)) {
        fb_report_layout(*fix, *var, dual);
        std::fprintf(stderr, "post-unlock layout unusable — refusing without writing\n");
        return -1;
    }
    fp->dual = dual;
    if (!known_page(var->yoffset)) {
        std::fprintf(stderr, "refusing: unknown pan offset after unlock (yoffset=%d)\n",
                     static_cast<int>(var->yoffset));
        return -1;
    }
    fp->start_yoffset = static_cast<int>(var->yoffset);
    fp->width = static_cast<int>(var->xres);
    fp->height = static_cast<int>(var->yres);
    fp->scale = var->xres / static_cast<double>(LOGICAL_W);
    return 0;
}

// The whole memory, mapped once; the first page to draw, the request every pan copies, and the
// canvas the frames are drawn through.
int map_pages(FramePages* fp, Canvas* c, int fd, const fb_fix_screeninfo& fix,
              const fb_var_screeninfo& var) {
    void* mem = os_mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        std::perror("mmap");
        return -1;
    }
    fp->mem = static_cast<uint8_t*>(mem);
    fp->back_y =
        (fp->dual && fp->start_yoffset == FB_BACK_PAGE_1) ? FB_BACK_PAGE_2 : FB_BACK_PAGE_1;
    fp->saved_var = var;
    fp->fd = fd;
    fp->line_length = fix.line_length;
    *c = {nullptr, static_cast<int>(FB_LINE_LENGTH / 4), fp->width, fp->height, fp->scale};
    return 0;
}

// In single mode the only page there is to draw into is the one the goggles show now if they
// start at 1080: move their page into view first, or the first frame would be drawn over what
// the user is looking at.
int move_goggles_page_off_ours(const FramePages& fp) {
    if (!fp.single_page || fp.start_yoffset != FB_BACK_PAGE_1) return 0;
    fb_var_screeninfo gui = fp.saved_var;
    gui.xoffset = 0;
    gui.yoffset = FB_GUI_PAGE;
    if (os_ioctl(fp.fd, FBIOPAN_DISPLAY, &gui) != 0) {
        std::fprintf(stderr,
                     "refusing: cannot move GUI off @1080 in single-page mode (PAN0 errno=%d)\n",
                     errno);
        return -1;
    }
    std::fprintf(stderr, "single mode: GUI panned to 0 before drawing @1080\n");
    return 0;
}

} // namespace

int fb_take_over(FramePages* fp, Canvas* c) {
    int fd = os_open("/dev/fb0", O_RDWR);
    if (fd < 0) {
        std::perror("fb0");
        return -1;
    }
    fb_var_screeninfo var = {};
    fb_fix_screeninfo fix = {};
    bool taken = read_layout(fd, &var, &fix) == 0 && check_layout(fix, var) == 0;
    if (taken) {
        fp->single_page = !unlock_third_page(fd, var, fix);
        taken = reread_layout(fp, fd, &fix, &var) == 0 && map_pages(fp, c, fd, fix, var) == 0 &&
                move_goggles_page_off_ours(*fp) == 0;
    }
    if (!taken) return give_up(fp, fd);
    std::fprintf(stderr,
                 "fb0: %dx%d scale=%.1f mode=%s start_yoff=%d first_back=%d stride=%u smem=%u\n",
                 fp->width, fp->height, fp->scale, fp->dual ? "dual @1080/@2160" : "single @1080",
                 fp->start_yoffset, fp->back_y, fp->line_length, fix.smem_len);
    return 0;
}

void fb_begin_frame(const FramePages* fp, Canvas* c) {
    if (!fp->mem) return;
    c->pixels = reinterpret_cast<uint32_t*>(fp->mem + static_cast<size_t>(fp->line_length) *
                                                          static_cast<size_t>(fp->back_y));
}

FbFlip fb_flip(FramePages* pages) {
    FramePages& fp = *pages;
    // Single mode draws in place into the page already on screen.
    if (fp.single_page && fp.panned) return FbFlip::Shown;

    fb_var_screeninfo req = fp.saved_var;
    req.xoffset = 0;
    req.yoffset = static_cast<uint32_t>(fp.single_page ? FB_BACK_PAGE_1 : fp.back_y);
    if (!fp.single_page) req.yres_virtual = FB_UNLOCKED_YRES_VIRTUAL;
    // The stop signals wait while the request and its bookkeeping run. A driver waits for the
    // vertical blank inside the request, so that is where a signal most often comes; let in
    // there, the handler would find `panned` not yet set after a pan that took effect, and
    // leave the program's page on screen. Held back, it runs once `panned` tells the truth:
    // set after a pan that took effect, still clear after one that failed.
    sigset_t stop, before;
    stop_signal_set(&stop);
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    bool ok = os_ioctl(fp.fd, FBIOPAN_DISPLAY, &req) == 0;
    if (ok) {
        fp.panned = true;
        fp.pan_failures = 0;
        if (!fp.single_page)
            fp.back_y = fp.back_y == FB_BACK_PAGE_1 ? FB_BACK_PAGE_2 : FB_BACK_PAGE_1;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (ok) return FbFlip::Shown;

    // A failed pan leaves back_y alone: the same page is redrawn and offered again next frame.
    if (fp.pan_failures >= FB_PAN_TOLERATED) {
        std::fputs(fp.single_page ? "PAN keeps failing — SAFE EXIT\n"
                                  : "PAN keeps failing — SAFE EXIT (PAN0)\n",
                   stderr);
        return FbFlip::GiveUp;
    }
    fp.pan_failures++;
    return FbFlip::Failed;
}

// Runs inside the stop-signal handler: the seam's ioctl and nothing else.
void fb_restore_gui(const FramePages* fp) {
    if (fp->fd < 0 || !fp->panned) return;
    fb_var_screeninfo gui = fp->saved_var;
    gui.yoffset = FB_GUI_PAGE;
    os_ioctl(fp->fd, FBIOPAN_DISPLAY, &gui);
}

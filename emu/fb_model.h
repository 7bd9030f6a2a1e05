#pragma once
// Model of the goggles' framebuffer driver (/dev/fb0).
#include <cstddef>
#include <cstdint>
#include <linux/fb.h>
#include <sys/types.h>

struct EmuFbConfig {
    bool present = true;
    fb_var_screeninfo var = {};   // layout reported before any FBIOPUT (set by emu_fb_reset)
    fb_fix_screeninfo fix = {};
    bool refuse_unlock = false;   // FBIOPUT_VSCREENINFO fails with EINVAL
    uint32_t unlock_yres_virtual = 3240; // what the driver reports after accepting an unlock
    int fail_pans = 0;            // the first N frame pans (yoffset 1080/2160) fail with EINVAL
};

extern EmuFbConfig emu_fb;

// Sets the visible resolution only (the rest of the accepted layout stays).
void emu_fb_set_size(uint32_t xres, uint32_t yres);

// What the model saw.
struct EmuFbStats {
    int yoffset = 0;          // page on screen now
    int shown_before_exit = 0; // page on screen before the last pan to 0 (the last frame shown)
    int frame_pans_ok = 0;
    int frame_pans_failed = 0;
    int pans_to_zero = 0;
    int unlock_requests = 0;
};
const EmuFbStats& emu_fb_stats();
// True while the goggles' page (lines 0..1079) holds exactly what it held at reset.
bool emu_fb_gui_page_intact();
// The framebuffer memory (null before the program mapped it).
const uint8_t* emu_fb_memory();

// Seam hooks.
void emu_fb_reset();
int emu_fb_open(int flags);
void emu_fb_close(int fd);
int emu_fb_ioctl(unsigned long request, void* arg);
void* emu_fb_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);

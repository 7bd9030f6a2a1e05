#pragma once
// Model of the goggles' framebuffer driver (/dev/fb0).
//
// The memory is the process's own (anonymous, private, touched only where it is used), made when
// the program first opens the device and sized again whenever an open finds the configured size
// changed; each time the goggles' own page, lines 0..1079, is filled with a fixed pattern, so a
// test can prove the program never wrote it. A mapping through the seam hands the program that
// memory itself, so the program and the model see the same bytes, as a shared mapping of the
// device would give them. A forked child works on its own copy, as it does on the rest of the
// process's memory.
//
// Requests come back the way the kernel (6.1, fbmem.c) gives them: -1 and errno. Pans are
// judged as the kernel's own pan code judges them (pan steps, the virtual screen), before any
// scripted failure. FBIOPUT_VSCREENINFO follows fb_set_var: an unchanged layout succeeds without
// reaching the driver, a changed one is checked, set and then panned to by the kernel itself.
// Every ioctl, pan, open and mapping is written to the emulator's trace with its result, one
// line each.
//
// The model is only ever in a state a sound driver can report: emu_fb_open refuses (throws
// std::invalid_argument) a configuration emu_fb_config_error finds fault with, unless the
// configuration asks for a faulty driver outright.
#include "emu/core.h"
#include "goggles/pelian_goggles_hw.h"

#include <cstddef>
#include <cstdint>
#include <linux/fb.h>
#include <sys/types.h>

// The goggles' layout: 1920x1080 on a virtual screen of two pages, 32 bpp ARGB, in memory for
// three pages (what the program's unlock asks for).
fb_var_screeninfo emu_fb_default_var();
fb_fix_screeninfo emu_fb_default_fix();

struct EmuFbConfig {
    bool present = true;                          // false: opening /dev/fb0 fails with ENOENT
    fb_var_screeninfo var = emu_fb_default_var(); // layout reported before any FBIOPUT
    // Pan steps: ypanstep 1, xpanstep 0 and ywrapstep 0 (no wrap).
    fb_fix_screeninfo fix = emu_fb_default_fix();
    bool refuse_unlock = false;          // FBIOPUT_VSCREENINFO fails with EINVAL
    uint32_t unlock_yres_virtual = 3240; // what the driver reports after accepting an unlock
    // The next N frame pans (yoffset above 0) that the driver would take fail with EINVAL, as
    // do the next N pans to yoffset 0 (each counts down).
    int fail_pans = 0;
    int fail_zero_pans = 0;

    // Failing reads: 0 none, n: the n-th FBIOGET_VSCREENINFO (or FSCREENINFO) since open fails
    // with EIO. The program reads each record twice: 1 is the first read, 2 the re-read.
    int fail_var_read = 0;
    int fail_fix_read = 0;
    // After an accepted unlock: the yoffset the driver reports (-1: unchanged) and its memory
    // size (0: unchanged; the memory is sized for the larger of the two at open).
    int yoffset_after_unlock = -1;
    uint32_t smem_after_unlock = 0;
    bool fail_mmap = false; // mapping fails with ENOMEM
    // Virtual time each pan takes (a driver that waits for the vertical blank), virtual clock
    // only: lets a test give frames a duration.
    int64_t pan_delay_us = 0;
    // The next frame pan raises this signal (0: none) as the call returns, whether the pan
    // succeeded or failed: a signal that comes while the driver waits for the vertical blank.
    int signal_during_pan = 0;
    // A faulty driver, which may report what no sound one can: a virtual screen its memory or
    // its line cannot hold, or a display outside its virtual screen. Only for tests of the
    // program's guards against such a driver; the simulator never sets it.
    bool faulty = false;
};

// Sets the visible resolution only (the rest of the accepted layout stays).
void emu_fb_set_size(EmuFbConfig* c, uint32_t xres, uint32_t yres);

// Null when a sound driver can be in the configured state, at open and after an accepted unlock
// of the program's (3240 lines); otherwise why not, naming the limit, in buf.
const char* emu_fb_config_error(const EmuFbConfig& config, char* buf, size_t len);

// What the model saw.
struct EmuFbStats {
    int yoffset = 0;           // page on screen now
    int shown_before_exit = 0; // page on screen before the last pan to 0 (the last frame shown)
    int frame_pans_ok = 0;     // pans to 1080/2160 only
    int frame_pans_failed = 0;
    int pans_to_zero = 0;        // requests, whatever their result
    int pans_to_zero_failed = 0; // of those, refused
    int unlock_requests = 0;     // FBIOPUT_VSCREENINFO requests, whatever their result
    int kernel_pans = 0;         // pans the kernel made itself after a layout change
    int opens = 0;               // successful opens
    int open_descriptors = 0;    // open now (a failed take-over must leave 0)
    int ioctls = 0;              // every request, whatever its result
    bool mapped = false;         // the program has mapped the memory
    uint32_t yres_virtual = 0;   // current virtual height of the driver
};

// What the driver keeps.
struct EmuFbModel {
    uint8_t* mem = nullptr; // the memory, null until the first open makes it
    size_t size = 0;
    fb_var_screeninfo var = {}; // current: changed by an accepted unlock and by pans
    fb_fix_screeninfo fix = {};
    int var_reads = 0;
    int fix_reads = 0;
    bool opened = false; // the configuration has been taken
    EmuFbStats stats;
};

// True while the goggles' page (lines 0..1079) holds exactly what it held at power-up (before
// the program first opened the device, nothing can have written it).
bool emu_fb_gui_page_intact(const EmuFbModel& m);
// The framebuffer memory (null before the program mapped it).
const uint8_t* emu_fb_memory(const EmuFbModel& m);
// The word the goggles' page holds at power-up at byte offset off (below 1080 lines).
uint32_t emu_fb_gui_pattern(size_t off);

// The goggles' making and end: the driver as at power-up, without memory yet; its memory freed.
void emu_fb_start(EmuFbModel* m, const EmuFbConfig& c);
void emu_fb_free(EmuFbModel* m);

// Seam hooks: the device's record and configuration, and the goggles' core.
int emu_fb_open(EmuFbModel* m, const EmuFbConfig& c, EmuCore* core, int flags);
void emu_fb_close(EmuFbModel* m, const EmuCore& core, int fd);
// Scripted failures count down in the configuration.
int emu_fb_ioctl(EmuFbModel* m, EmuFbConfig* c, EmuCore* core, unsigned long request, void* arg);
void* emu_fb_mmap(EmuFbModel* m, const EmuFbConfig& c, const EmuCore& core, size_t len, int prot,
                  int flags, off_t offset);

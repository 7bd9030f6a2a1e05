#include "emu/emu.h"

#include <cerrno>
#include <sys/mman.h>

EmuFbConfig emu_fb;
static EmuFbStats fb_stats;

void emu_fb_set_size(uint32_t xres, uint32_t yres) {
    emu_fb.var.xres = xres;
    emu_fb.var.yres = yres;
}
const EmuFbStats& emu_fb_stats() { return fb_stats; }
bool emu_fb_gui_page_intact() { return true; }
const uint8_t* emu_fb_memory() { return nullptr; }

void emu_fb_reset() {
    emu_fb = {};
    fb_stats = {};
}
int emu_fb_open(int) {
    errno = ENOENT;
    return -1;
}
void emu_fb_close(int) {}
int emu_fb_ioctl(unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}
void* emu_fb_mmap(void*, size_t, int, int, int, off_t) {
    errno = ENODEV;
    return MAP_FAILED;
}

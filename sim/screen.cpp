/*
 * Locates a page in the emulated framebuffer memory and gives its line length in pixels.
 */
#include "sim/screen.h"

// The end is computed in 64 bits; a page ending exactly at size fits.
const uint32_t* sim_screen_page(const EmuGoggles& goggles, int yoffset) {
    const uint8_t* mem = emu_fb_memory(goggles.fb_model);
    if (!mem || yoffset < 0) return nullptr;
    uint64_t line = goggles.fb.fix.line_length;
    uint64_t size = goggles.fb.fix.smem_len;
    if ((static_cast<uint64_t>(yoffset) + goggles.fb.var.yres) * line > size) return nullptr;
    return reinterpret_cast<const uint32_t*>(mem + yoffset * line);
}

int sim_screen_stride(const EmuGoggles& goggles) {
    return static_cast<int>(goggles.fb.fix.line_length / 4);
}

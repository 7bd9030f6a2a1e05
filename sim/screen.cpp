#include "sim/screen.h"

#include "emu/emu.h"

const uint32_t* sim_screen_page(int yoffset) {
    const uint8_t* mem = emu_fb_memory();
    if (!mem || yoffset < 0) return nullptr;
    uint64_t line = emu_fb().fix.line_length;
    uint64_t size = emu_fb().fix.smem_len;
    if ((static_cast<uint64_t>(yoffset) + emu_fb().var.yres) * line > size) return nullptr;
    return reinterpret_cast<const uint32_t*>(mem + yoffset * line);
}

int sim_screen_stride() {
    return static_cast<int>(emu_fb().fix.line_length / 4);
}

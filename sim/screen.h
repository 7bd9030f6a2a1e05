#pragma once
// The emulated framebuffer as a person sees it.
#include "emu/emu.h"

#include <cstdint>

// First pixel of the page at line yoffset of the mapped framebuffer memory (stride: the line
// length in pixels), or null while nothing is mapped or the page lies outside the memory.
const uint32_t* sim_screen_page(const EmuGoggles& goggles, int yoffset);
int sim_screen_stride(const EmuGoggles& goggles);

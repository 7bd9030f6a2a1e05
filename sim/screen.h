#pragma once
// The emulated framebuffer as a person sees it.
#include <cstdint>

// First pixel of the page at line yoffset of the mapped framebuffer memory (stride: the line
// length in pixels), or null while nothing is mapped or the page lies outside the memory.
const uint32_t* sim_screen_page(int yoffset);
int sim_screen_stride();

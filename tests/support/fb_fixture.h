#pragma once
// Helpers for tests that run the program's framebuffer code on the emulated goggles.
#include "display/canvas.h"
#include "display/framebuffer.h"
#include "emu/emu.h"

#include <cstdint>
#include <string>

// fb_take_over() with standard error captured into *err.
int fb_take_over_captured(FramePages* fp, Canvas* c, std::string* err);
// Line of the framebuffer the canvas draws into now, or -1 when it has no pixels.
int fb_canvas_line(const FramePages& fp, const Canvas& c);
// The 32-bit word at (col, line) of the framebuffer memory, read through the model's own view
// of it (not the program's mapping), so a test sees what the display would show.
uint32_t fb_model_word(const EmuGoggles& goggles, int col, int line);
// The page on screen as an ARGB8888 PNG, for looking at (no assertion depends on it).
bool fb_write_png(const EmuGoggles& goggles, const char* path, int line, int width, int height);

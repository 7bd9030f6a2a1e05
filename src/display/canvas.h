#pragma once
#include <cstdint>

// The logical 1280x720 drawing surface, mapped onto the framebuffer page being drawn with one
// scale factor (1.0 at 1280x720, 1.5 at 1920x1080). All coordinates handed to the primitives
// are logical; every primitive stores the colour word unchanged (no blending).
struct Canvas {
    uint32_t* pixels = nullptr; // first pixel of the page being drawn; none before the first frame
    int stride = 1920;          // device pixels from one row to the next
    int width = 1280;           // device width
    int height = 720;           // device height
    double scale = 1.0;         // device pixels per logical pixel
};

constexpr int LOGICAL_W = 1280;
constexpr int LOGICAL_H = 720;

// Device coordinate of logical coordinate v: v * scale + 0.5, truncated towards zero.
inline int canvas_dev(double scale, int v) {
    return static_cast<int>(v * scale + 0.5);
}

void canvas_clear(Canvas* c, uint32_t color);
void canvas_fill_rect(Canvas* c, int x, int y, int w, int h, uint32_t color);
void canvas_ring(Canvas* c, int cx, int cy, int r, uint32_t color);
void canvas_disc(Canvas* c, int cx, int cy, int r, uint32_t color);

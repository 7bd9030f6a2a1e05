#pragma once
// Snapshots of a page as PNG files, for people to look at (the simulator's --png, tests and the
// demo), encoded by libpng.
//
// libpng's working memory comes from a fixed static block and the file is written with
// open/write/close only, so the writer allocates nothing and may run from the simulator's exit
// hook. It is not reentrant.
#include <cstdint>

// Widest image the writer takes (its static block holds libpng's rows at this width).
constexpr int PNG_MAX_WIDTH = 8192;

// An ARGB8888 pixel as the goggles show it, with nothing beneath the page: composited over black
// by its alpha byte, as 0x00RRGGBB.
constexpr uint32_t png_over_black(uint32_t argb) {
    uint32_t a = argb >> 24;
    uint32_t r = (((argb >> 16) & 0xFF) * a + 127) / 255;
    uint32_t g = (((argb >> 8) & 0xFF) * a + 127) / 255;
    uint32_t b = ((argb & 0xFF) * a + 127) / 255;
    return r << 16 | g << 8 | b;
}

// An ARGB8888 page (stride in pixels) as 8-bit RGB, each pixel as png_over_black gives it. False
// on any error, with errno saying why (open's, write's or close's own; EINVAL for a size or stride
// it does not take) and a regular file it began removed. The same pixels make the same bytes.
bool png_write_page(const char* path, const uint32_t* pixels, int stride, int width, int height);

// Tightly packed 8-bit RGB rows (width * 3 bytes each), likewise.
bool png_write_rgb(const char* path, const uint8_t* rgb, int width, int height);

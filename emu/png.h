#pragma once
// Snapshots of a page as PNG files, for people to look at (the simulator's --png, tests and the
// demo), encoded by libpng.
//
// The file is written with open/write/close only. libpng's working memory comes from the heap, or
// from a block the caller made beforehand: then the writer allocates nothing and may run where
// the heap must not be touched (the simulator's exit hook, inside a signal handler).
#include <cstddef>
#include <cstdint>

// Widest image the writer takes (a scratch block holds libpng's rows at this width).
constexpr int PNG_MAX_WIDTH = 8192;

// Working memory for one image at a time. zlib's deflate state at libpng's settings and libpng's
// rows take about 400 KiB at the widest image (the widest test measures it), 300 KiB at 1920.
// Handed out front to back and dropped whole when the next image starts: libpng and zlib take
// their working memory once per image, so what they free need not be reused.
struct PngScratch {
    static constexpr size_t BYTES = 512 * 1024;
    alignas(alignof(std::max_align_t)) unsigned char bytes[BYTES];
    size_t used;
};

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
// it does not take; ENOMEM when the memory ran out) and a regular file it began removed. The same
// pixels make the same bytes, whichever the memory. With scratch null, libpng allocates.
bool png_write_page(const char* path, const uint32_t* pixels, int stride, int width, int height,
                    PngScratch* scratch = nullptr);

// Tightly packed 8-bit RGB rows (width * 3 bytes each), likewise.
bool png_write_rgb(const char* path, const uint8_t* rgb, int width, int height,
                   PngScratch* scratch = nullptr);

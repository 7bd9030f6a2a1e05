#pragma once
// Screens compared as people see them: 8-bit RGB, each ARGB8888 word composited over black as
// the PNG writer (emu/png.h) writes it. No test framework in it: the tests, pelian-vm and anything
// else that judges a screen use the one image record and the one comparison.
#include <cstdint>
#include <string>
#include <vector>

// 8-bit RGB rows, tightly packed.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    // The pixel as 0xRRGGBB.
    uint32_t color(int x, int y) const {
        const uint8_t* p = at(x, y);
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
};

// Pixels [x0, x1) x [y0, y1), left out of a comparison.
struct ImageBox {
    int x0, y0, x1, y1;
};

// An ARGB8888 page (stride in pixels) as the PNG writer would write it.
RgbImage image_from_argb(const uint32_t* pixels, int stride, int width, int height);

// An 8-bit RGB PNG without alpha, decoded by libpng. False, with the reason in *why when given,
// for anything else (it would be converted on the way in, and a comparison would not be exact)
// or a damaged file.
bool png_read_rgb(const std::string& path, RgbImage* image, std::string* why = nullptr);
bool png_write_image(const std::string& path, const RgbImage& image);

// How far one image is from another, outside the boxes.
struct ImageDiff {
    bool same_size = false;
    long differing = 0;             // pixels that differ (0 when the sizes differ)
    int first_x = -1, first_y = -1; // the first of them, row by row
};
ImageDiff image_compare(const RgbImage& got, const RgbImage& want,
                        const std::vector<ImageBox>& masks = {});
// A picture of the difference: differing pixels magenta, left-out boxes dark blue, the rest the
// expected image dimmed to a quarter. False when the sizes differ or the file cannot be written.
bool png_write_difference(const std::string& path, const RgbImage& got, const RgbImage& want,
                          const std::vector<ImageBox>& masks = {});

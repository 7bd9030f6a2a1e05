#pragma once
// A PNG read back as 8-bit RGB, by the reference screens' reader (reference_image.h).
#include <cstdint>
#include <string>
#include <vector>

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

// False unless the file is a PNG stored as 8-bit RGB without alpha (as the simulator writes).
bool png_read_rgb(const std::string& path, RgbImage* img);

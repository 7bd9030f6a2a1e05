#include "screen.h"

#include "emu/png.h"
#include "reference_image.h"

#include <cstring>

namespace {

uint32_t pattern_word(int line, int col) {
    // Diagonal bands in two colours, so a person looking at the PNG sees a test card.
    uint32_t band = static_cast<uint32_t>((col + line) / 60) & 1u;
    uint32_t mix = static_cast<uint32_t>(line * 7 + col * 3) & 0xFFu;
    return 0x5A000000u | ((band ? 0x00304060u : 0x00603020u) ^ (mix << 8 | mix));
}

const volatile uint32_t* line_words(const Machine& m, int line) {
    return reinterpret_cast<const volatile uint32_t*>(
        m.phys(uint64_t{PVM_FB_PHYS} + static_cast<uint64_t>(line) * LINE_BYTES));
}

bool inside(const std::vector<Box>& boxes, int x, int y) {
    for (const Box& b : boxes)
        if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return true;
    return false;
}

} // namespace

Box logical_box(int width, int lx, int ly, int lw, int lh) {
    const double s = static_cast<double>(width) / LOGICAL_WIDTH;
    return {static_cast<int>(lx * s), static_cast<int>(ly * s), static_cast<int>((lx + lw) * s),
            static_cast<int>((ly + lh) * s)};
}

void read_page(const Machine& m, int first_line, int width, int height, Page* into) {
    Page& p = *into;
    p.width = width;
    p.height = height;
    p.argb.resize(static_cast<size_t>(width) * height);
    // A plain copy: the guest may write the page meanwhile, which capture_shown detects.
    for (int y = 0; y < height; ++y)
        std::memcpy(&p.argb[static_cast<size_t>(y) * width],
                    const_cast<const uint32_t*>(line_words(m, first_line + y)),
                    static_cast<size_t>(width) * 4);
}

bool capture_shown(const Machine& m, int width, int height, Page* page) {
    volatile pvm_state* st = m.state();
    for (int attempt = 0; attempt < 20; ++attempt) {
        uint32_t pans = st->fb_pans_ok;
        uint32_t y = st->fb_yoffset;
        if (y + static_cast<uint32_t>(height) > 3u * PAGE_LINES) return false;
        read_page(m, static_cast<int>(y), width, height, page);
        if (st->fb_pans_ok == pans && st->fb_yoffset == y) return true;
    }
    return false;
}

bool save_png(const std::string& path, const Page& page) {
    return png_write_page(path.c_str(), page.argb.data(), page.width, page.width, page.height);
}

bool load_png(const std::string& path, Image* image, std::string* why) {
    return png_read_rgb(path, &image->rgb, &image->width, &image->height, why);
}

long count_differing(const Page& page, const Image& expected, const std::vector<Box>& masks) {
    if (page.width != expected.width || page.height != expected.height) return -1;
    long n = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const size_t i = static_cast<size_t>(y) * page.width + x;
            const uint32_t c = png_over_black(page.argb[i]);
            const uint8_t* e = &expected.rgb[i * 3];
            const uint32_t want = uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | e[2];
            if (c != want && !inside(masks, x, y)) ++n;
        }
    return n;
}

bool save_difference(const std::string& path, const Page& page, const Image& expected,
                     const std::vector<Box>& masks) {
    if (page.width != expected.width || page.height != expected.height) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(page.width) * page.height * 3);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const size_t i = static_cast<size_t>(y) * page.width + x;
            const uint32_t c = png_over_black(page.argb[i]);
            const uint8_t* e = &expected.rgb[i * 3];
            uint8_t* o = &rgb[i * 3];
            const uint32_t want = uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | e[2];
            if (inside(masks, x, y)) {
                o[0] = 0x10, o[1] = 0x10, o[2] = 0x50;
            } else if (c != want) {
                o[0] = 0xFF, o[1] = 0x00, o[2] = 0xFF;
            } else {
                o[0] = e[0] / 4, o[1] = e[1] / 4, o[2] = e[2] / 4;
            }
        }
    return png_write_rgb(path.c_str(), rgb.data(), page.width, page.height);
}

void fill_pattern(Machine& m, int first_line, int lines) {
    for (int y = first_line; y < first_line + lines; ++y) {
        volatile uint32_t* w = const_cast<volatile uint32_t*>(line_words(m, y));
        for (int x = 0; x < LINE_PIXELS; ++x) w[x] = pattern_word(y, x);
    }
}

long pattern_changes(const Machine& m, int first_line, int lines) {
    long n = 0;
    for (int y = first_line; y < first_line + lines; ++y) {
        const volatile uint32_t* w = line_words(m, y);
        for (int x = 0; x < LINE_PIXELS; ++x) n += w[x] != pattern_word(y, x);
    }
    return n;
}

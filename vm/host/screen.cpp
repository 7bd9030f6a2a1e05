/*
 * Reads the guest's framebuffer through its physical memory and turns it into pages for PNGs and
 * image comparison. A capture follows the driver's shared record to the line shown, then copies
 * from there. The pattern functions work on the same memory: one fills whole lines, and the other
 * recomputes each word to count differences, so no copy of the pattern is kept.
 */
#include "screen.h"

#include "emu/png.h"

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

} // namespace

ImageBox logical_box(int width, int lx, int ly, int lw, int lh) {
    const double s = static_cast<double>(width) / LOGICAL_WIDTH;
    // Edges are scaled and truncated, not sizes, so adjoining boxes still meet: at width 1920, lx
    // 10 and lw 5 give 15 to 22.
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
        // The driver writes the offset before the count, so a pan caught between the two shows
        // only in the offset.
        if (st->fb_pans_ok == pans && st->fb_yoffset == y) return true;
    }
    return false;
}

bool save_png(const std::string& path, const Page& page) {
    return png_write_page(path.c_str(), page.argb.data(), page.width, page.width, page.height);
}

RgbImage page_image(const Page& page) {
    return image_from_argb(page.argb.data(), page.width, page.width, page.height);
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
        // Compares all 1920 words, including those right of a narrower display.
        for (int x = 0; x < LINE_PIXELS; ++x) n += w[x] != pattern_word(y, x);
    }
    return n;
}

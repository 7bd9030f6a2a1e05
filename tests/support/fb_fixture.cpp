/*
 * Runs the framebuffer takeover for tests and locates lines and pixels in its memory, where a line
 * offset is counted in bytes and a column in 32-bit words.
 */
#include "fb_fixture.h"

#include "display/canvas.h"
#include "display/framebuffer.h"
#include "emu/emu.h"
#include "emu/png.h"

#include <gtest/gtest.h>

int fb_take_over_captured(FramePages* fp, Canvas* c, std::string* err) {
    ::testing::internal::CaptureStderr();
    int rc = fb_take_over(fp, c);
    *err = ::testing::internal::GetCapturedStderr();
    return rc;
}

int fb_canvas_line(const FramePages& fp, const Canvas& c) {
    if (!c.pixels || !fp.mem) return -1;
    // Both pointers must lie in the same mapping. The byte distance divided by the line length
    // gives the line, so a canvas starting 1080 full lines in gives 1080.
    auto bytes = reinterpret_cast<const uint8_t*>(c.pixels) - fp.mem;
    return static_cast<int>(bytes / FB_LINE_LENGTH);
}

uint32_t fb_model_word(const EmuGoggles& goggles, int col, int line) {
    const uint8_t* mem = emu_fb_memory(goggles.fb_model);
    if (!mem) return 0;
    return reinterpret_cast<const uint32_t*>(mem + static_cast<size_t>(line) * FB_LINE_LENGTH)[col];
}

bool fb_write_png(const EmuGoggles& goggles, const char* path, int line, int width, int height) {
    const uint8_t* mem = emu_fb_memory(goggles.fb_model);
    if (!mem) return false;
    // The writer takes its stride in pixels, hence the division by four bytes per word.
    return png_write_page(path,
                          reinterpret_cast<const uint32_t*>(mem + size_t(line) * FB_LINE_LENGTH),
                          FB_LINE_LENGTH / 4, width, height);
}

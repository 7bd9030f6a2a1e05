#include "fb_fixture.h"

#include "display/canvas.h"
#include "display/framebuffer.h"
#include "emu/emu.h"
#include "emu/png.h"

#include <gtest/gtest.h>

void fb_reset_records() {
    frame_pages = {};
    main_canvas = {};
}

int fb_take_over_captured(std::string* err) {
    ::testing::internal::CaptureStderr();
    int rc = fb_take_over();
    *err = ::testing::internal::GetCapturedStderr();
    return rc;
}

int fb_canvas_line() {
    if (!main_canvas.pixels || !frame_pages.mem) return -1;
    auto bytes = reinterpret_cast<const uint8_t*>(main_canvas.pixels) - frame_pages.mem;
    return static_cast<int>(bytes / FB_LINE_LENGTH);
}

uint32_t fb_model_word(int col, int line) {
    const uint8_t* mem = emu_fb_memory();
    if (!mem) return 0;
    return reinterpret_cast<const uint32_t*>(mem + static_cast<size_t>(line) * FB_LINE_LENGTH)[col];
}

bool fb_write_png(const char* path, int line, int width, int height) {
    const uint8_t* mem = emu_fb_memory();
    if (!mem) return false;
    return png_write_page(path,
                          reinterpret_cast<const uint32_t*>(mem + size_t(line) * FB_LINE_LENGTH),
                          FB_LINE_LENGTH / 4, width, height);
}

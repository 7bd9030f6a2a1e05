/*
 * Builds an in-memory page with a canvas on it and checks what was drawn, device pixel by device
 * pixel. Callers give logical coordinates, and dev() turns both edges of a box into device
 * positions. Text is checked by drawing it again on a scratch page of the same scale and comparing
 * the two boxes.
 */
#include "pixels.h"

#include <ios>

TestPage::TestPage(int width) : words(PAGE_STRIDE * PAGE_ROWS, PAGE_UNTOUCHED) {
    canvas.pixels = words.data();
    canvas.stride = PAGE_STRIDE;
    canvas.width = width;
    // The narrow canvas covers 1280 by 720 of the same buffer, so its rows are still 1920 words
    // apart.
    canvas.height = width == 1920 ? 1080 : 720;
    canvas.scale = width == 1920 ? 1.5 : 1.0;
}

uint32_t TestPage::at(int x, int y) const {
    uint32_t first = device(dev(x), dev(y));
    // The block ends just before the next logical pixel's start, so neighbouring blocks never
    // overlap.
    for (int row = dev(y); row < dev(y + 1); ++row)
        for (int col = dev(x); col < dev(x + 1); ++col)
            if (device(col, row) != first) return PAGE_MIXED;
    return first;
}

::testing::AssertionResult rect_is(const TestPage& page, int x, int y, int w, int h,
                                   uint32_t color) {
    // A rectangle with zero width or height has no pixels to check and passes.
    for (int row = page.dev(y); row < page.dev(y + h); ++row)
        for (int col = page.dev(x); col < page.dev(x + w); ++col)
            if (page.device(col, row) != color)
                return ::testing::AssertionFailure()
                       << "device pixel (" << col << ", " << row << ") is " << std::hex
                       << page.device(col, row) << ", want " << color;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult text_is(const TestPage& page, const BitmapFont* font, const char* text,
                                   int x, int y, int size, uint32_t color, uint32_t bg) {
    // Only the box is compared, and it is filled before the text is drawn, so one scratch page
    // per size serves every call.
    static TestPage wide(1920), narrow(1280);
    // Equal width means equal scale, so positions from page.dev() fit both pages.
    TestPage& want = page.canvas.width == 1920 ? wide : narrow;
    int w = text_width(font, text, size);
    // Sizes count from 1, the height table from 0.
    int h = font->cell_heights[size - 1];
    canvas_fill_rect(&want.canvas, x, y, w, h, bg);
    draw_text(&want.canvas, font, text, x, y, size, color);
    bool inked = false;
    for (int row = page.dev(y); row < page.dev(y + h); ++row)
        for (int col = page.dev(x); col < page.dev(x + w); ++col) {
            // Ink is looked for in the expected drawing, not in the page under test.
            inked |= want.device(col, row) != bg;
            if (page.device(col, row) != want.device(col, row))
                return ::testing::AssertionFailure()
                       << "\"" << text << "\" at (" << x << ", " << y << "): device pixel (" << col
                       << ", " << row << ") is " << std::hex << page.device(col, row) << ", want "
                       << want.device(col, row);
        }
    if (!inked) return ::testing::AssertionFailure() << "\"" << text << "\" draws no ink";
    return ::testing::AssertionSuccess();
}

#pragma once
// An in-memory framebuffer page for drawing tests: 1920x1080 words (the goggles' line length),
// with a canvas on it at 1920x1080 (scale 1.5) or 1280x720 (scale 1.0, on the same lines).
// Assertions name logical coordinates; the page maps them to device pixels as the canvas does.
#include "display/canvas.h"
#include "display/font.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

constexpr int PAGE_STRIDE = 1920;
constexpr int PAGE_ROWS = 1080;
constexpr uint32_t PAGE_UNTOUCHED = 0x5A5A5A5A; // what the page holds before drawing
constexpr uint32_t PAGE_MIXED = 0x00BADBAD;     // at(): the logical pixel's block is not one colour

struct TestPage {
    std::vector<uint32_t> words;
    Canvas canvas;

    // width is 1920 (scale 1.5) or 1280 (scale 1.0).
    explicit TestPage(int width = 1920);

    int dev(int v) const { return canvas_dev(canvas.scale, v); }
    uint32_t device(int col, int row) const { return words[row * PAGE_STRIDE + col]; }
    // The colour of logical pixel (x, y): every device pixel of its block, or PAGE_MIXED.
    uint32_t at(int x, int y) const;
};

// Every device pixel of the logical rectangle (x, y, w, h) holds colour.
::testing::AssertionResult rect_is(const TestPage& page, int x, int y, int w, int h,
                                   uint32_t color);

// The logical box of text drawn left at (x, y) holds exactly what draw_text gives for it in
// colour over a box of background colour bg; the text must have ink, so a blank box fails.
::testing::AssertionResult text_is(const TestPage& page, const BitmapFont* font, const char* text,
                                   int x, int y, int size, uint32_t color, uint32_t bg);

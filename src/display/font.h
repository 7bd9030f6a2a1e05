#pragma once
#include "display/canvas.h"

#include <cstdint>

// The embedded anti-aliased monospaced font: printable ASCII (32..126) in four sizes.
constexpr int FONT_SIZES = 4;
constexpr int FONT_GLYPHS = 95;
constexpr int FONT_GLYPH_STRIDE = 1092; // 26 x 42, the largest cell
constexpr int FONT_ATLAS_BYTES = FONT_SIZES * FONT_GLYPHS * FONT_GLYPH_STRIDE; // 414,960

extern const uint8_t FONT_ATLAS[FONT_ATLAS_BYTES];
extern const uint8_t FONT_CELL_WIDTHS[FONT_SIZES];  // 7, 13, 19, 26
extern const uint8_t FONT_CELL_HEIGHTS[FONT_SIZES]; // 12, 22, 31, 42

struct BitmapFont {
    const uint8_t* atlas = FONT_ATLAS;
    const uint8_t* cell_widths = FONT_CELL_WIDTHS;
    const uint8_t* cell_heights = FONT_CELL_HEIGHTS;
    int32_t glyph_count = FONT_GLYPHS;
    int32_t glyph_stride = FONT_GLYPH_STRIDE;
};

// How draw_text lays the text out; both write the same pixels. LINES, the screens' path, goes a
// row of the page at a time at the displays' two scales, 1.0 and 1.5, and glyph by glyph
// otherwise (any other scale, or a font so narrow that more glyphs reach the page than a line
// holds). GLYPHS always goes glyph by glyph through the general mapping: the plain form the tests
// hold the row sweeps to, on every build.
enum class TextPath { LINES, GLYPHS };

void draw_text(Canvas* c, const BitmapFont* f, const char* text, int x, int y, int size,
               uint32_t color, TextPath path = TextPath::LINES);
int32_t text_width(const BitmapFont* f, const char* text, int size);
void draw_text_centered(Canvas* c, const BitmapFont* f, const char* text, int cx, int y, int size,
                        uint32_t color);

#include "display/font.h"

const uint8_t FONT_ATLAS[FONT_ATLAS_BYTES] = {};
const uint8_t FONT_CELL_WIDTHS[FONT_SIZES] = {7, 13, 19, 26};
const uint8_t FONT_CELL_HEIGHTS[FONT_SIZES] = {12, 22, 31, 42};
BitmapFont bitmap_font;
void draw_text(Canvas*, const BitmapFont*, const char*, int, int, int, uint32_t) {}
int32_t text_width(const BitmapFont*, const char*, int) { return 0; }
void draw_text_centered(Canvas*, const BitmapFont*, const char*, int, int, int, uint32_t) {}

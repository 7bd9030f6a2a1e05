// font-specimen: every glyph of the embedded font in all four sizes, white on the page
// background, drawn through the program's own text operations onto in-memory pages at both
// display scales, written as PNGs for a person to look at.
//
//   font-specimen [OUTDIR]   writes OUTDIR/font-specimen-1280x720.png and -1920x1080.png
#include "app/screen_layout.h"
#include "display/canvas.h"
#include "display/font.h"
#include "emu/png.h"
#include "pelian/version.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int MARGIN = 24;
const BitmapFont bitmap_font;

// The printable characters in rows of at most per_row, one text line each.
int draw_charset(Canvas* c, int y, int size, int per_row) {
    int h = bitmap_font.cell_heights[size - 1];
    char line[FONT_GLYPHS + 1];
    for (int first = 0; first < FONT_GLYPHS; first += per_row) {
        int n = 0;
        for (int g = first; g < FONT_GLYPHS && g < first + per_row; ++g) line[n++] = char(32 + g);
        line[n] = '\0';
        draw_text(c, &bitmap_font, line, MARGIN + 110, y, size, COLOR_WHITE);
        y += h + 4;
    }
    return y;
}

void draw_specimen(Canvas* c) {
    canvas_clear(c, COLOR_BG);
    const int per_row[FONT_SIZES] = {95, 48, 32, 24};
    int y = MARGIN;
    for (int s = 1; s <= FONT_SIZES; ++s) {
        char label[16];
        std::snprintf(label, sizeof label, "size %d", s);
        draw_text(c, &bitmap_font, label, MARGIN, y, 1, COLOR_GREY);
        y = draw_charset(c, y, s, per_row[s - 1]);
        draw_text(c, &bitmap_font, "0O 1lI| 5S 8B g,j;y_", MARGIN + 110, y, s, COLOR_SKY);
        y += bitmap_font.cell_heights[s - 1] + 14;
    }
    draw_text(c, &bitmap_font, "PELIAN  INPUT MONITOR", 820, MARGIN, 2, COLOR_WHITE);
    draw_text(c, &bitmap_font, "Receiving RC", 820, MARGIN + 30, 2, COLOR_GREEN);
    const char* version = "v" PELIAN_VERSION "  display only";
    draw_text(c, &bitmap_font, version, RIGHT_EDGE - text_width(&bitmap_font, version, 1),
              MARGIN + 60, 1, COLOR_GREY);
}

bool write_page(const std::string& dir, int width, int height) {
    std::vector<uint32_t> page(static_cast<size_t>(width) * height, 0);
    Canvas c;
    c.pixels = page.data();
    c.stride = width;
    c.width = width;
    c.height = height;
    c.scale = width / double(LOGICAL_W);
    draw_specimen(&c);
    std::string path =
        dir + "/font-specimen-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
    if (!png_write_page(path.c_str(), page.data(), width, width, height)) {
        std::fprintf(stderr, "font-specimen: cannot write %s\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "font-specimen: wrote %s\n", path.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: font-specimen [OUTDIR]\n");
        return 1;
    }
    std::string dir = argc == 2 ? argv[1] : ".";
    bool ok = write_page(dir, 1280, 720);
    ok = write_page(dir, 1920, 1080) && ok;
    return ok ? 0 : 1;
}

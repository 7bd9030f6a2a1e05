#include "app/screen_layout.h"
#include "display/font.h"

#include "emu/emu.h"
#include "pelian/version.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Names the path in gtest's listing of a failed parameterised case.
void PrintTo(TextPath path, std::ostream* out) {
    *out << (path == TextPath::LINES ? "TextPath::LINES" : "TextPath::GLYPHS");
}

namespace {

// ---- the glyph table -------------------------------------------------------------------------

const uint8_t* glyph(int size, int code) {
    return FONT_ATLAS + ((size - 1) * FONT_GLYPHS + (code - 32)) * FONT_GLYPH_STRIDE;
}

struct Ink {
    int first_row = -1, last_row = -1;
};

Ink ink_of(int size, int code) {
    int w = FONT_CELL_WIDTHS[size - 1], h = FONT_CELL_HEIGHTS[size - 1];
    const uint8_t* g = glyph(size, code);
    Ink ink;
    for (int r = 0; r < h; ++r)
        for (int k = 0; k < w; ++k)
            if (g[r * w + k]) {
                if (ink.first_row < 0) ink.first_row = r;
                ink.last_row = r;
            }
    return ink;
}

constexpr int ANY = -1;

// Rows, per size, that the ink of every listed character must start and end on.
struct InkRows {
    const char* what;
    const char* chars;
    int first[FONT_SIZES];
    int last[FONT_SIZES];
};

const InkRows INK_ROWS[] = {
    {"capitals and digits sit on the capital line",
     "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789",
     {1, 1, 1, 1},
     {8, 15, 22, 30}},
    {"Q's tail drops below the baseline", "Q", {1, 1, 1, 1}, {ANY, ANY, ANY, ANY}},
    {"flat x-height", "uvwxz", {3, 5, 6, 8}, {8, 15, 22, 30}},
    {"round x-height overshoots only in the largest size",
     "acemnors",
     {3, 5, 6, 7},
     {8, 15, 22, 30}},
    {"descenders", "gpq", {3, 5, 6, 7}, {10, 20, 29, 40}},
    {"descender with a flat top", "y", {3, 5, 6, 8}, {10, 20, 29, 40}},
    {"descender under a dot", "j", {ANY, ANY, ANY, ANY}, {10, 20, 29, 40}},
    {"ascenders reach the top row", "bdhkl", {0, 0, 0, 0}, {8, 15, 22, 30}},
    {"brackets and the bar span the cell", "()[]{}|", {0, 0, 0, 0}, {10, 20, 29, 40}},
};

TEST(FontTable, InkStartsAndEndsOnTheRowsOfEachSize) {
    for (const InkRows& t : INK_ROWS)
        for (const char* p = t.chars; *p; ++p)
            for (int s = 1; s <= FONT_SIZES; ++s) {
                SCOPED_TRACE(::testing::Message() << t.what << ": '" << *p << "' size " << s);
                Ink ink = ink_of(s, *p);
                if (t.first[s - 1] != ANY) {
                    EXPECT_EQ(ink.first_row, t.first[s - 1]);
                }
                if (t.last[s - 1] != ANY) {
                    EXPECT_EQ(ink.last_row, t.last[s - 1]);
                }
            }
}

TEST(FontTable, NoInkBelowTheDescenderLineOrOutsideTheCell) {
    const int desc_row[FONT_SIZES] = {10, 20, 29, 40};
    for (int s = 1; s <= FONT_SIZES; ++s) {
        int cell = FONT_CELL_WIDTHS[s - 1] * FONT_CELL_HEIGHTS[s - 1];
        for (int code = 32; code <= 126; ++code) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " size " << s);
            Ink ink = ink_of(s, code);
            EXPECT_LE(ink.last_row, desc_row[s - 1]); // so the last row is empty too
            EXPECT_EQ(ink.first_row < 0, code == ' ');
            const uint8_t* g = glyph(s, code);
            for (int i = cell; i < FONT_GLYPH_STRIDE; ++i) ASSERT_EQ(g[i], 0) << "slot byte " << i;
        }
    }
}

TEST(FontTable, EveryCoverageValueOccurs) {
    bool seen[256] = {};
    for (int i = 0; i < FONT_ATLAS_BYTES; ++i) seen[FONT_ATLAS[i]] = true;
    for (int v = 0; v < 256; ++v) EXPECT_TRUE(seen[v]) << "coverage " << v;
}

TEST(FontTable, SlashedZeroDiffersFromO) {
    // The slash puts ink in the middle of the zero's counter; O's counter is empty there.
    const int cap_row[FONT_SIZES] = {8, 15, 22, 30};
    for (int s = 1; s <= FONT_SIZES; ++s) {
        int w = FONT_CELL_WIDTHS[s - 1];
        int centre = (1 + cap_row[s - 1]) / 2 * w + w / 2;
        EXPECT_GT(glyph(s, '0')[centre], 96) << "size " << s;
        EXPECT_LT(glyph(s, 'O')[centre], 32) << "size " << s;
    }
}

// ---- the text operations ---------------------------------------------------------------------

constexpr uint32_t UNTOUCHED = 0x5a5a5a5a;
constexpr uint32_t UNDER = 0xff3355aa; // a rectangle the texts are drawn over
constexpr int STRIDE = 1920;
constexpr int GUARD_ROWS = 2; // rows above and below the page that text may never touch

// Every test of drawing runs each path on the same input: the goggles' row sweeps and the plain
// glyph-by-glyph form are held to the same reference on every build.
constexpr TextPath PATHS[] = {TextPath::LINES, TextPath::GLYPHS};

const char* path_name(TextPath path) {
    return path == TextPath::LINES ? "lines" : "glyphs";
}

struct TextTest : ::testing::Test {
    EmuGoggles goggles;
    std::vector<uint32_t> mem = std::vector<uint32_t>((1080 + 2 * GUARD_ROWS) * STRIDE, UNTOUCHED);
    Canvas c;
    BitmapFont bitmap_font;

    void SetUp() override { use_scale(1.0); }
    // 1.0 and 1.5 are the displays' scales; any other goes through the general mapping.
    void use_scale(double scale) {
        c.pixels = mem.data() + GUARD_ROWS * STRIDE;
        c.stride = STRIDE;
        c.width = static_cast<int>(1280 * scale);
        c.height = static_cast<int>(720 * scale);
        c.scale = scale;
    }
    uint32_t& at(int col, int row) { return mem[(GUARD_ROWS + row) * STRIDE + col]; }

    // The page as it should be after drawing, one logical pixel at a time with the floor rule,
    // from the glyph bytes of font f.
    std::vector<uint32_t> expected(std::vector<uint32_t> m, const char* text, int x, int y,
                                   int size, uint32_t color,
                                   const BitmapFont& f = BitmapFont{}) const {
        int s = size < 1 ? 1 : (size > 4 ? 4 : size);
        int w = f.cell_widths[s - 1], h = f.cell_heights[s - 1];
        for (int64_t i = 0; text[i]; ++i) {
            int b = static_cast<unsigned char>(text[i]);
            if (b < 32 || b - 32 >= f.glyph_count) continue;
            const uint8_t* slot = f.atlas + ((s - 1) * f.glyph_count + b - 32) * f.glyph_stride;
            for (int r = 0; r < h; ++r)
                for (int k = 0; k < w; ++k) {
                    uint32_t cov = slot[r * w + k];
                    int64_t lx = x + i * w + k, ly = int64_t(y) + r;
                    if (!cov || lx < 0 || lx >= 1280 || ly < 0 || ly >= 720) continue;
                    auto dev = [&](int64_t v) { return int64_t(std::floor(v * c.scale + 0.5)); };
                    for (int64_t dy = dev(ly); dy < dev(ly + 1); ++dy)
                        for (int64_t dx = dev(lx); dx < dev(lx + 1); ++dx)
                            m[(GUARD_ROWS + dy) * STRIDE + dx] = cov << 24 | (color & 0xffffff);
                }
        }
        return m;
    }

    ::testing::AssertionResult page_is(const std::vector<uint32_t>& want) const {
        if (mem == want) return ::testing::AssertionSuccess();
        for (size_t i = 0; i < mem.size(); ++i)
            if (mem[i] != want[i])
                return ::testing::AssertionFailure()
                       << (::testing::Message() << "device pixel (" << i % STRIDE << ", "
                                                << int64_t(i / STRIDE) - GUARD_ROWS << ") is "
                                                << std::hex << mem[i] << ", want " << want[i]);
        return ::testing::AssertionSuccess();
    }

    // The text as a frame draws it where its box lies on colour bg: noted, settled, drawn whole.
    void draw_opaque(const char* text, int x, int y, int size, uint32_t color, uint32_t bg,
                     const BitmapFont& f = BitmapFont{}) {
        CanvasPlan plan;
        c.plan = &plan;
        draw_text(&c, &f, text, x, y, size, color);
        canvas_plan_settle(&plan, bg);
        draw_text(&c, &f, text, x, y, size, color);
        c.plan = nullptr;
    }

    // m with the device box of the text's cells on the page filled with bg.
    std::vector<uint32_t> with_box(std::vector<uint32_t> m, const char* text, int x, int y,
                                   int size, uint32_t bg,
                                   const BitmapFont& f = BitmapFont{}) const {
        int s = size < 1 ? 1 : (size > 4 ? 4 : size);
        int64_t w = f.cell_widths[s - 1], h = f.cell_heights[s - 1];
        int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
        int64_t x1 = std::min<int64_t>(x + int64_t(std::strlen(text)) * w, 1280);
        int64_t y1 = std::min<int64_t>(y + h, 720);
        auto dev = [&](int64_t v) { return int64_t(std::floor(v * c.scale + 0.5)); };
        if (x0 < x1 && y0 < y1)
            for (int64_t row = dev(y0); row < dev(y1); ++row)
                for (int64_t col = dev(x0); col < dev(x1); ++col)
                    m[(GUARD_ROWS + row) * STRIDE + col] = bg;
        return m;
    }

    void draw_under(int x, int y, int w, int h) {
        for (int r = y; r < y + h; ++r)
            for (int k = x; k < x + w; ++k) at(k, r) = UNDER;
    }
};

// Cases that must leave the same page as a plainer text, drawn over a coloured rectangle.
struct SameAs {
    const char* what;
    const char* text;
    int size;
    int32_t width;
    int times;         // drawn this many times
    const char* plain; // drawn once at plain_size: the page to match
    int plain_size;
    bool inks; // whether the page changes at all
};

const SameAs SAME_AS[] = {
    {"empty text", "", 2, 0, 1, "", 2, false},
    {"spaces leave what lies beneath", "   ", 1, 21, 1, "", 1, false},
    {"size 0 is size 1", "Ag", 0, 14, 1, "Ag", 1, true},
    {"negative size is size 1", "Ag", -5, 14, 1, "Ag", 1, true},
    {"size 5 is size 4", "Ag", 5, 52, 1, "Ag", 4, true},
    {"huge size is size 4", "Ag", INT_MAX, 52, 1, "Ag", 4, true},
    {"a tab moves one cell", "\tA", 1, 14, 1, " A", 1, true},
    {"byte 127 moves one cell",
     "\x7f"
     "A",
     2, 26, 1, " A", 2, true},
    {"each byte of UTF-8 moves one cell",
     "\xc3\xa9"
     "A",
     1, 21, 1, "  A", 1, true},
    {"control bytes at size 3",
     "\x01\x1f"
     "B\xff",
     3, 76, 1, "  B", 3, true},
    {"drawing twice is drawing once", "Hello 0", 2, 91, 2, "Hello 0", 2, true},
};

TEST_F(TextTest, TextsThatDrawLikePlainerOnes) {
    for (double scale : {1.0, 1.5})
        for (const SameAs& t : SAME_AS) {
            EXPECT_EQ(text_width(&bitmap_font, t.text, t.size), t.width) << t.what;
            use_scale(scale);
            std::fill(mem.begin(), mem.end(), UNTOUCHED);
            draw_under(100, 100, 200, 80);
            const std::vector<uint32_t> before = mem;
            for (TextPath path : PATHS) {
                SCOPED_TRACE(::testing::Message()
                             << t.what << " at scale " << scale << " by " << path_name(path));
                mem = before;
                draw_text(&c, &bitmap_font, t.plain, 100, 100, t.plain_size, 0xffffffff, path);
                std::vector<uint32_t> want = mem;
                EXPECT_EQ(want != before, t.inks);
                mem = before;
                for (int i = 0; i < t.times; ++i)
                    draw_text(&c, &bitmap_font, t.text, 100, 100, t.size, 0xffffffff, path);
                EXPECT_TRUE(page_is(want));
            }
        }
}

// Positions, some partly or wholly off the page; the whole page and its guards are compared.
struct Placed {
    const char* what;
    const char* text;
    int x, y, size;
};

const Placed PLACED[] = {
    {"a short string on even coordinates", "Hg0|", 100, 40, 1},
    {"a short string on odd coordinates", "Hg0|", 101, 41, 1},
    {"every size", "Wy", 333, 201, 2},
    {"every size", "Wy", 333, 201, 3},
    {"every size", "Wy", 333, 201, 4},
    {"cut at the right edge", "AB", 1270, 100, 1},
    {"cut at the left edge", "AB", -3, 100, 1},
    {"cut at the bottom edge", "gjy", 500, 713, 2},
    {"cut at the top edge", "gjy", 500, -9, 2},
    {"wholly right of the page", "A", 1280, 100, 1},
    {"wholly below the page", "A", 100, 720, 1},
    {"pen near the top of int", "ABCDEFGH", INT_MAX - 20, 100, 4},
    {"pen near the bottom of int", "ABCDEFGH", INT_MIN, INT_MIN, 4},
    {"rows near the top of int", "ABC", 10, INT_MAX - 5, 4},
    // Glyph rows are read in whole words: the last glyph of each size ends its slot, and of
    // size 4 the whole table.
    {"the last glyphs", "|}~", 60, 300, 1},
    {"the last glyphs", "|}~", 61, 301, 2},
    {"the last glyphs", "|}~", 60, 300, 3},
    {"the last glyphs", "|}~", 61, 301, 4},
};

TEST_F(TextTest, DrawsTheGlyphBytesWhereTheyLand) {
    for (double scale : {1.0, 1.5, 1.25})
        for (const Placed& t : PLACED) {
            use_scale(scale);
            std::fill(mem.begin(), mem.end(), UNTOUCHED);
            std::vector<uint32_t> want = expected(mem, t.text, t.x, t.y, t.size, 0xff2bd97c);
            for (TextPath path : PATHS) {
                SCOPED_TRACE(::testing::Message() << t.what << " (size " << t.size << ") at scale "
                                                  << scale << " by " << path_name(path));
                std::fill(mem.begin(), mem.end(), UNTOUCHED);
                draw_text(&c, &bitmap_font, t.text, t.x, t.y, t.size, 0xff2bd97c, path);
                EXPECT_TRUE(page_is(want));
            }
        }
}

// Seeded random lines: short and wider than the page, every size, pens of both parities on and
// off every edge, bytes with and without glyphs. They cross every boundary the line sweeps
// work in (eight columns, whole-word glyph rows, the page's edges); both paths draw each line,
// and so does a frame's first pass and second, which draw it whole on a background colour in
// runs of sixteen columns and the last few as words, widened at 1.5 sixteen at a time.
TEST_F(TextTest, RandomLinesDrawLikeTheReference) {
    std::mt19937 rng(20261217);
    char text[241];
    for (double scale : {1.0, 1.5})
        for (int t = 0; t < 24; ++t) {
            int len = 1 + static_cast<int>(rng() % 240);
            for (int i = 0; i < len; ++i)
                text[i] = static_cast<char>(rng() % 8 ? 32 + rng() % 95 : 1 + rng() % 255);
            text[len] = 0;
            int size = 1 + static_cast<int>(rng() % 4);
            int x = static_cast<int>(rng() % 1400) - 100, y = static_cast<int>(rng() % 800) - 50;
            uint32_t color = static_cast<uint32_t>(rng());
            SCOPED_TRACE(::testing::Message()
                         << "case " << t << " at scale " << scale << ": " << len << " bytes, size "
                         << size << " at (" << x << ", " << y << ")");
            use_scale(scale);
            std::fill(mem.begin(), mem.end(), UNTOUCHED);
            std::vector<uint32_t> want = expected(mem, text, x, y, size, color);
            for (TextPath path : PATHS) {
                std::fill(mem.begin(), mem.end(), UNTOUCHED);
                draw_text(&c, &bitmap_font, text, x, y, size, color, path);
                ASSERT_TRUE(page_is(want)) << "by " << path_name(path);
            }
            // As a frame draws it on a known colour: its whole box, blank pixels in that colour.
            const uint32_t bg = static_cast<uint32_t>(rng());
            std::fill(mem.begin(), mem.end(), UNTOUCHED);
            want = expected(with_box(mem, text, x, y, size, bg), text, x, y, size, color);
            draw_opaque(text, x, y, size, color, bg);
            ASSERT_TRUE(page_is(want)) << "whole on its background";
        }
}

// Short boxes as a frame draws them, one to three glyphs of each size at both scales: the pixels
// past a box's last whole sixteen, all of them here, are stored as eight, four, two and one
// words, and must end exactly at the box's edge. The rows no glyph inks (below "M", above "_") are
// the background alone, filled apart, here also cut by the page's top and bottom.
TEST_F(TextTest, ShortOpaqueBoxesEndAtTheirEdge) {
    const char* texts[] = {"M", "Mi", "W_i", "_"};
    for (double scale : {1.0, 1.5})
        for (int size = 1; size <= 4; ++size)
            for (const char* text : texts)
                for (int x : {40, 41})
                    for (int y : {30, -5, 700}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "\"" << text << "\" at scale " << scale << ", size " << size
                                     << " at (" << x << ", " << y << ")");
                        use_scale(scale);
                        std::fill(mem.begin(), mem.end(), UNTOUCHED);
                        std::vector<uint32_t> want =
                            expected(with_box(mem, text, x, y, size, 0xFF102030u), text, x, y, size,
                                     0x80FFEEDDu);
                        draw_opaque(text, x, y, size, 0x80FFEEDDu, 0xFF102030u);
                        ASSERT_TRUE(page_is(want));
                    }
}

// Every length of a box's last pixels past its whole sixteens, 1 to 15 (and none): n glyphs 7
// wide cover 7n device columns at 1.0, every remainder by sixteen for n up to 16, and at 1.5
// about 10.5n by the first column's parity. And texts whose inked rows come in several runs,
// with blank rows between and around them filled apart, also cut by the page's top and bottom.
TEST_F(TextTest, OpaqueTailsOfEveryLengthAndInkInRuns) {
    for (double scale : {1.0, 1.5}) {
        use_scale(scale);
        for (int n = 1; n <= 16; ++n)
            for (int x : {40, 41}) {
                const std::string text(static_cast<size_t>(n), n % 2 ? 'M' : 'W');
                SCOPED_TRACE(::testing::Message()
                             << n << " glyphs at scale " << scale << ", x " << x);
                std::fill(mem.begin(), mem.end(), UNTOUCHED);
                std::vector<uint32_t> want =
                    expected(with_box(mem, text.c_str(), x, 30, 1, 0xFF102030u), text.c_str(), x,
                             30, 1, 0x80FFEEDDu);
                draw_opaque(text.c_str(), x, 30, 1, 0x80FFEEDDu, 0xFF102030u);
                ASSERT_TRUE(page_is(want));
            }
        for (const char* text : {"=", ":", "-.", "\"_", "'=,"})
            for (int size = 1; size <= 4; ++size)
                for (int y : {31, -3, 705}) {
                    SCOPED_TRACE(::testing::Message() << "\"" << text << "\" at scale " << scale
                                                      << ", size " << size << ", y " << y);
                    std::fill(mem.begin(), mem.end(), UNTOUCHED);
                    std::vector<uint32_t> want =
                        expected(with_box(mem, text, 41, y, size, 0xFF102030u), text, 41, y, size,
                                 0x80FFEEDDu);
                    draw_opaque(text, 41, y, size, 0x80FFEEDDu, 0xFF102030u);
                    ASSERT_TRUE(page_is(want));
                }
    }
}

// Opaque text laid out and composed a whole box at a time, at every size: at 1.5 both parities
// of the first column and of the first row (a logical column or row is two device ones or one
// by parity, and a text's glyphs start on both parities), and cut by each edge of the page by
// an even and an odd amount. "Mj|_" inks the top and bottom rows of its cells; "|" the first.
struct OpaquePlace {
    const char* what;
    int x, y;
};

const OpaquePlace OPAQUE_PLACES[] = {
    {"even column, even row", 40, 30},    {"odd column, odd row", 41, 31},
    {"even column, odd row", 40, 31},     {"odd column, even row", 41, 30},
    {"cut at the left edge", -3, 101},    {"cut at the left edge", -4, 100},
    {"cut at the right edge", 1275, 100}, {"cut at the right edge", 1270, 101},
    {"cut at the top edge", 600, -5},     {"cut at the top edge", 601, -4},
    {"cut at the bottom edge", 600, 713}, {"cut at the bottom edge", 601, 714},
};

TEST_F(TextTest, OpaqueTextAtEveryParityAndEdge) {
    for (double scale : {1.0, 1.5})
        for (int size = 1; size <= 4; ++size)
            for (const OpaquePlace& t : OPAQUE_PLACES) {
                SCOPED_TRACE(::testing::Message() << t.what << " (" << t.x << ", " << t.y
                                                  << ") at scale " << scale << ", size " << size);
                use_scale(scale);
                std::fill(mem.begin(), mem.end(), UNTOUCHED);
                const char* text = "Mj|_ |g";
                std::vector<uint32_t> want =
                    expected(with_box(mem, text, t.x, t.y, size, 0xFF405060u), text, t.x, t.y, size,
                             0xC0E0D0F0u);
                draw_opaque(text, t.x, t.y, size, 0xC0E0D0F0u, 0xFF405060u);
                ASSERT_TRUE(page_is(want));
            }
}

// Fonts other than the embedded one reach what the screens' font never does: a font narrow
// enough that more glyphs reach the page than a line holds (the row sweeps hand such a text to
// the glyph path), and glyph slots packed so tightly that a glyph row can no longer be copied
// as whole words (the last slot then ends the table, where ASan sees any read past it). Each is
// drawn by both paths and as a frame draws it on a background colour.
TEST_F(TextTest, OtherFontShapesDrawLikeTheReference) {
    static const uint8_t NARROW_W[FONT_SIZES] = {3, 5, 6, 9};
    static const uint8_t SIZE_1_W[FONT_SIZES] = {7, 7, 7, 7};
    static const uint8_t SIZE_1_H[FONT_SIZES] = {12, 12, 12, 12};
    BitmapFont narrow;
    narrow.cell_widths = NARROW_W;
    // Every size the size-1 glyphs, each slot just its 7 x 12 bytes, in a table of its own size.
    const int packed_stride = 7 * 12;
    std::vector<uint8_t> packed_atlas(FONT_SIZES * FONT_GLYPHS * packed_stride);
    for (int s = 0; s < FONT_SIZES; ++s)
        for (int g = 0; g < FONT_GLYPHS; ++g)
            std::memcpy(&packed_atlas[(s * FONT_GLYPHS + g) * packed_stride], glyph(1, 32 + g),
                        packed_stride);
    BitmapFont packed;
    packed.atlas = packed_atlas.data();
    packed.cell_widths = SIZE_1_W;
    packed.cell_heights = SIZE_1_H;
    packed.glyph_stride = packed_stride;

    std::string all; // every glyph, the last ones last
    for (int code = 32; code <= 126; ++code) all += static_cast<char>(code);
    const std::string longer = all + all + all + all; // 380 glyphs
    struct Case {
        const char* what;
        const BitmapFont* font;
        const std::string* text;
        int x, y, size;
        bool whole; // drawn as a whole box on a background
    } cases[] = {
        {"3 wide, more glyphs than a line holds", &narrow, &longer, -40, 300, 1, false},
        {"5 wide, more glyphs than a line holds", &narrow, &longer, 3, 701, 2, false},
        {"5 wide, a line that holds them", &narrow, &all, 101, 20, 2, true},
        {"6 wide, cut at the left edge", &narrow, &all, -7, 333, 3, true},
        {"9 wide", &narrow, &all, 640, 100, 4, true},
        {"packed slots", &packed, &all, 1, 1, 1, true},
        {"packed slots, the last slot of the table", &packed, &all, 0, 200, 4, true},
    };
    for (double scale : {1.0, 1.5})
        for (const Case& t : cases) {
            use_scale(scale);
            std::fill(mem.begin(), mem.end(), UNTOUCHED);
            std::vector<uint32_t> want =
                expected(mem, t.text->c_str(), t.x, t.y, t.size, 0xff102030, *t.font);
            for (TextPath path : PATHS) {
                SCOPED_TRACE(::testing::Message()
                             << t.what << " at scale " << scale << " by " << path_name(path));
                std::fill(mem.begin(), mem.end(), UNTOUCHED);
                draw_text(&c, t.font, t.text->c_str(), t.x, t.y, t.size, 0xff102030, path);
                EXPECT_TRUE(page_is(want));
            }
            // As a frame draws it on a background colour: its whole box where its line fits,
            // else glyph by glyph over what is there.
            SCOPED_TRACE(::testing::Message() << t.what << " at scale " << scale << " on a box");
            std::fill(mem.begin(), mem.end(), UNTOUCHED);
            if (t.whole)
                want =
                    expected(with_box(mem, t.text->c_str(), t.x, t.y, t.size, 0xff607080, *t.font),
                             t.text->c_str(), t.x, t.y, t.size, 0xff102030, *t.font);
            draw_opaque(t.text->c_str(), t.x, t.y, t.size, 0xff102030, 0xff607080, *t.font);
            EXPECT_TRUE(page_is(want));
        }
}

// The single cases, once per path.
struct ByPath : TextTest, ::testing::WithParamInterface<TextPath> {};

INSTANTIATE_TEST_SUITE_P(Paths, ByPath, ::testing::ValuesIn(PATHS),
                         [](const ::testing::TestParamInfo<TextPath>& info) {
                             return std::string(path_name(info.param));
                         });

TEST_P(ByPath, RightEdgeShowsOneCharacterAndThreeColumns) {
    draw_text(&c, &bitmap_font, "AB", 1270, 100, 1, 0xffffffff, GetParam());
    for (int r = 0; r < 12; ++r)
        for (int col = 1270; col < 1920; ++col) {
            int k = col - 1270;
            uint32_t cov = k < 7    ? glyph(1, 'A')[r * 7 + k]
                           : k < 10 ? glyph(1, 'B')[r * 7 + k - 7]
                                    : 0;
            ASSERT_EQ(at(col, 100 + r), cov ? cov << 24 | 0xffffff : UNTOUCHED)
                << "column " << col << " row " << 100 + r;
        }
}

TEST_P(ByPath, CellsAreTenOrElevenDevicePixelsWideAtScaleOneAndAHalf) {
    use_scale(1.5);
    // H and the bar reach both side columns and the top and descender rows of their cells.
    draw_text(&c, &bitmap_font, "HH", 0, 0, 1, 0xffffffff, GetParam());
    draw_text(&c, &bitmap_font, "|", 0, 100, 1, 0xffffffff, GetParam());
    auto inked = [&](int col, int row) { return at(col, row) != UNTOUCHED; };
    int first_cols[] = {0, 11};
    int last_cols[] = {10, 20};
    for (int i = 0; i < 2; ++i) {
        bool first = false, last = false;
        for (int row = 0; row < 18; ++row) {
            first |= inked(first_cols[i], row);
            last |= inked(last_cols[i], row);
        }
        EXPECT_TRUE(first && last) << "cell " << i;
    }
    for (int row = 0; row < 18; ++row) EXPECT_FALSE(inked(21, row));
    // Logical row 100 is device 150; the bar's logical rows 0..10 end on device row 166, and the
    // cell's 12 rows end on device row 167.
    bool top = false, bottom = false;
    for (int col = 0; col < 11; ++col) {
        top |= inked(col, 150);
        bottom |= inked(col, 166);
        EXPECT_FALSE(inked(col, 149) || inked(col, 167) || inked(col, 168));
    }
    EXPECT_TRUE(top && bottom);
}

struct Found {
    int size, code, byte;
};

// The first glyph pixel, in table order, with this coverage.
Found find_coverage(uint8_t value) {
    for (int s = 1; s <= FONT_SIZES; ++s)
        for (int code = 33; code <= 126; ++code)
            for (int i = 0; i < FONT_GLYPH_STRIDE; ++i)
                if (glyph(s, code)[i] == value) return {s, code, i};
    return {0, 0, -1};
}

TEST_P(ByPath, CoverageGoesIntoTheAlphaByteAndColourAlphaIsIgnored) {
    Found f = find_coverage(64);
    ASSERT_GE(f.byte, 0);
    int w = FONT_CELL_WIDTHS[f.size - 1];
    char text[2] = {char(f.code), 0};
    draw_text(&c, &bitmap_font, text, 200, 300, f.size, 0xffffffff, GetParam());
    EXPECT_EQ(at(200 + f.byte % w, 300 + f.byte / w), 0x40ffffffu);
    draw_text(&c, &bitmap_font, text, 200, 300, f.size, 0x12345678, GetParam());
    EXPECT_EQ(at(200 + f.byte % w, 300 + f.byte / w), 0x40345678u);
}

TEST_P(ByPath, VersionLineRightAlignedToTheRightEdge) {
    const char* version = "v" PELIAN_VERSION "  display only";
    // 7 pixels a character, whatever the version.
    const int32_t width = 7 * static_cast<int32_t>(std::strlen(version));
    int32_t w = text_width(&bitmap_font, version, 1);
    EXPECT_EQ(w, width);
    std::vector<uint32_t> want =
        expected(mem, version, RIGHT_EDGE - width, VERSION_Y, 1, COLOR_GREY);
    draw_text(&c, &bitmap_font, version, RIGHT_EDGE - w, VERSION_Y, 1, COLOR_GREY, GetParam());
    EXPECT_TRUE(page_is(want));
}

struct Centred {
    const char* text;
    int cx, size, x;
};

const Centred CENTRED[] = {
    {"ABCDEFGHIJ", 200, 1, 165}, // 70 pixels
    {"A", 100, 1, 97},           // 7 pixels: the odd half rounds down
    {"abc", 300, 2, 281},        // 39 pixels
    {"abc", 300, 9, 261},        // size 4: 78 pixels
};

TEST_F(TextTest, CentredTextStartsHalfItsWidthLeft) {
    for (const Centred& t : CENTRED) {
        SCOPED_TRACE(t.text);
        std::fill(mem.begin(), mem.end(), UNTOUCHED);
        std::vector<uint32_t> want = expected(mem, t.text, t.x, 60, t.size, 0xffffffff);
        draw_text_centered(&c, &bitmap_font, t.text, t.cx, 60, t.size, 0xffffffff);
        EXPECT_TRUE(page_is(want));
    }
    std::vector<uint32_t> before = mem;
    draw_text_centered(&c, &bitmap_font, "", 640, 60, 1, 0xffffffff);
    EXPECT_TRUE(page_is(before));
    // A centre at the bottom of the int range stays far off the page (no wrap onto it).
    draw_text_centered(&c, &bitmap_font, "ABCDEFGH", INT_MIN, 60, 2, 0xffffffff);
    EXPECT_TRUE(page_is(before));
}

TEST_F(TextTest, MissingInputsDrawNothing) {
    std::vector<uint32_t> before = mem;
    BitmapFont no_atlas, no_widths, no_heights;
    no_atlas.atlas = nullptr;
    no_widths.cell_widths = nullptr;
    no_heights.cell_heights = nullptr;
    Canvas no_page = c;
    no_page.pixels = nullptr;

    draw_text(nullptr, &bitmap_font, "A", 10, 10, 1, 0xffffffff);
    draw_text(&c, nullptr, "A", 10, 10, 1, 0xffffffff);
    draw_text(&no_page, &bitmap_font, "A", 10, 10, 1, 0xffffffff);
    draw_text(&c, &bitmap_font, nullptr, 10, 10, 1, 0xffffffff);
    for (const BitmapFont* f : {&no_atlas, &no_widths, &no_heights}) {
        draw_text(&c, f, "A", 10, 10, 1, 0xffffffff);
        draw_text_centered(&c, f, "A", 10, 10, 1, 0xffffffff);
    }
    draw_text_centered(&c, nullptr, "A", 10, 10, 1, 0xffffffff);
    EXPECT_TRUE(page_is(before));

    EXPECT_EQ(text_width(nullptr, "AB", 1), 0);
    EXPECT_EQ(text_width(&no_widths, "AB", 1), 0);
    EXPECT_EQ(text_width(&no_atlas, "AB", 1), 14); // measuring needs only the widths
    EXPECT_EQ(text_width(&bitmap_font, nullptr, 1), 0);
}

} // namespace

// fontgen: rasterises the monitor's embedded glyph table from a TrueType face.
//
//   fontgen [--font FILE] --out FILE     write the table as a C++ source
//   fontgen [--font FILE] --check FILE   regenerate and compare with FILE byte for byte
//
// The table is four blocks (cells 7x12, 13x22, 19x31, 26x42), each of 95 slots of 1092 bytes in
// character order from code 32; a glyph is cell-width x cell-height coverage bytes, row by row,
// the rest of its slot zero. The layout is the one src/display/font.h declares.
//
// The face is scaled by zones, the way a hinter fits blue zones, not by one factor: every
// vertical outline coordinate goes through a piecewise-linear map whose knots put the baseline,
// the x-height, the cap height and the descender on fixed pixel rows of each cell. Overshoots of
// round letters are folded onto the flat line they belong to, so a capital O stays inside the
// rows of a capital H; only the largest cell keeps the round x-height overshoot, where it is
// about half a pixel and reads as roundness rather than blur. Brackets and the bar are mapped on
// their own so they span the cell from its top row to the descender line. Horizontally the
// advance is the cell width: every glyph keeps its place in the em, so the face stays centred.
// Coverage is the rasteriser's exact area coverage, unaltered: no gamma or contrast curve. Over
// the four sizes every value from 1 to 255 occurs.
//
// Exit status: 0 done (or identical), 1 error or difference, 77 font file missing in --check mode
// (the test that runs it is then skipped).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* DEFAULT_FONT = "/usr/share/fonts/truetype/noto/NotoSansMono-Bold.ttf";

constexpr int SIZES = 4;
constexpr int GLYPHS = 95;
constexpr int FIRST_CODE = 32;
constexpr int SLOT = 1092;
constexpr int TABLE_BYTES = SIZES * GLYPHS * SLOT;

// Rows are the top edge of a cell row, counted from the top of the cell.
struct CellSpec {
    int w, h;
    int cap_row;      // last row of capitals and digits; they start on row 1
    int x_row;        // first row of the flat x-height
    int desc_row;     // last row a descender reaches
    bool x_overshoot; // keep the natural round overshoot above the x-height
};

constexpr CellSpec CELLS[SIZES] = {
    {7, 12, 8, 3, 10, false},
    {13, 22, 15, 5, 20, false},
    {19, 31, 22, 6, 29, false},
    {26, 42, 30, 8, 40, true},
};

// Characters that span the whole inked height of the cell rather than sitting on the baseline.
constexpr const char* FULL_HEIGHT = "()[]{}|";

struct Zones {
    double desc_low, desc_flat; // lowest descender, the flat descender line
    double base_low;            // lowest round bottom of letters and digits on the baseline
    double x_flat, x_round;     // flat and round tops of the x-height
    double cap_flat, cap_round; // flat and round tops of capitals and digits
    double top;                 // highest point of anything that is not full-height
    double advance;
};

struct Knot {
    double font_y; // font units, y up
    double cell_y; // pixels from the top of the cell, y down
};

struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
};

bool load_outline(const Face& f, int code) {
    if (FT_Load_Char(f.face, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
        return false;
    return f.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
}

bool cbox_of(const Face& f, int code, FT_BBox* box) {
    if (!load_outline(f, code)) return false;
    FT_Outline_Get_CBox(&f.face->glyph->outline, box);
    return true;
}

// Extreme of a coordinate over a set of characters; want_max picks yMax, otherwise yMin.
bool extreme(const Face& f, const char* chars, bool want_max, double* out) {
    bool first = true;
    for (const char* p = chars; *p; ++p) {
        FT_BBox b;
        if (!cbox_of(f, static_cast<unsigned char>(*p), &b)) return false;
        double v = want_max ? b.yMax : b.yMin;
        if (first || (want_max ? v > *out : v < *out)) *out = v;
        first = false;
    }
    return true;
}

bool measure_zones(const Face& f, Zones* z) {
    const char* caps_digits = "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789"; // Q has a tail
    const char* on_baseline = "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789abcdefhiklmnorstuvwxz";
    const char* x_height = "acegmnopqrsuvwxyz";
    const char* descenders = "gjpqy";
    bool ok = extreme(f, "p", false, &z->desc_flat) &&
              extreme(f, descenders, false, &z->desc_low) &&
              extreme(f, on_baseline, false, &z->base_low) && extreme(f, "x", true, &z->x_flat) &&
              extreme(f, x_height, true, &z->x_round) && extreme(f, "H", true, &z->cap_flat) &&
              extreme(f, caps_digits, true, &z->cap_round);
    if (!ok) return false;
    z->top = z->cap_round;
    for (int c = FIRST_CODE + 1; c < FIRST_CODE + GLYPHS; ++c) {
        if (std::strchr(FULL_HEIGHT, c)) continue;
        FT_BBox b;
        if (!cbox_of(f, c, &b)) return false;
        z->top = std::max(z->top, static_cast<double>(b.yMax));
    }
    if (!load_outline(f, '0')) return false;
    z->advance = static_cast<double>(f.face->glyph->advance.x);
    return z->desc_low <= z->desc_flat && z->desc_flat < z->base_low && z->base_low <= 0 &&
           0 < z->x_flat && z->x_flat <= z->x_round && z->x_round < z->cap_flat &&
           z->cap_flat <= z->cap_round && z->cap_round <= z->top && z->advance > 0;
}

double map_y(const Knot* k, int n, double y) {
    if (y <= k[0].font_y) return k[0].cell_y;
    for (int i = 1; i < n; ++i) {
        if (y <= k[i].font_y) {
            double span = k[i].font_y - k[i - 1].font_y;
            if (span <= 0) return k[i].cell_y;
            double t = (y - k[i - 1].font_y) / span;
            return k[i - 1].cell_y + t * (k[i].cell_y - k[i - 1].cell_y);
        }
    }
    return k[n - 1].cell_y;
}

int zone_knots(const Zones& z, const CellSpec& c, Knot* k) {
    double base = c.cap_row + 1; // the baseline is the bottom edge of the last capital row
    double x_top = c.x_row;
    if (c.x_overshoot) x_top -= (z.x_round - z.x_flat) * (base - c.x_row) / z.x_flat;
    int n = 0;
    k[n++] = {z.desc_low, double(c.desc_row + 1)};
    k[n++] = {z.desc_flat, double(c.desc_row + 1)};
    k[n++] = {z.base_low, base};
    k[n++] = {0, base};
    k[n++] = {z.x_flat, double(c.x_row)};
    k[n++] = {z.x_round, x_top};
    k[n++] = {z.cap_flat, 1};
    k[n++] = {z.cap_round, 1};
    k[n++] = {z.top, 0};
    return n;
}

// One glyph into its slot: the outline in font units, mapped point by point into cell pixels
// (26.6 fixed point, y up from the bottom of the cell, as FreeType's rasteriser wants it).
bool render_glyph(const Face& f, const Zones& z, const CellSpec& c, int code, uint8_t* slot) {
    if (code == ' ') return true; // all zero
    if (!load_outline(f, code)) return false;
    FT_Outline* o = &f.face->glyph->outline;

    Knot k[9];
    int n;
    if (std::strchr(FULL_HEIGHT, code)) {
        FT_BBox b;
        FT_Outline_Get_CBox(o, &b);
        k[0] = {double(b.yMin), double(c.desc_row + 1)};
        k[1] = {double(b.yMax), 0};
        n = 2;
    } else {
        n = zone_knots(z, c, k);
    }
    double sx = c.w / z.advance;
    for (int i = 0; i < o->n_points; ++i) {
        FT_Vector& p = o->points[i];
        double x = p.x * sx;
        double y = c.h - map_y(k, n, static_cast<double>(p.y));
        p.x = std::lround(x * 64);
        p.y = std::lround(y * 64);
    }
    FT_BBox b;
    FT_Outline_Get_CBox(o, &b);
    if (b.xMin < 0 || b.xMax > c.w * 64) {
        std::fprintf(stderr, "fontgen: glyph %d is wider than a %d-pixel cell\n", code, c.w);
        return false;
    }

    FT_Bitmap bm; // straight into the slot, which is still zero
    FT_Bitmap_Init(&bm);
    bm.rows = c.h;
    bm.width = c.w;
    bm.pitch = c.w; // positive pitch: first row in memory is the top row
    bm.buffer = slot;
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    return FT_Outline_Get_Bitmap(f.lib, o, &bm) == 0;
}

bool build_table(const char* font_path, std::vector<uint8_t>* table) {
    Face f;
    if (FT_Init_FreeType(&f.lib)) return false;
    bool ok = !FT_New_Face(f.lib, font_path, 0, &f.face);
    Zones z{};
    if (ok) ok = measure_zones(f, &z);
    if (!ok) std::fprintf(stderr, "fontgen: %s: cannot measure the face\n", font_path);
    table->assign(TABLE_BYTES, 0);
    for (int s = 0; ok && s < SIZES; ++s) {
        for (int g = 0; ok && g < GLYPHS; ++g) {
            uint8_t* slot = table->data() + (static_cast<size_t>(s) * GLYPHS + g) * SLOT;
            ok = render_glyph(f, z, CELLS[s], FIRST_CODE + g, slot);
            if (!ok)
                std::fprintf(stderr, "fontgen: glyph %d, size %d failed\n", FIRST_CODE + g, s + 1);
        }
    }
    if (f.face) FT_Done_Face(f.face);
    FT_Done_FreeType(f.lib);
    return ok;
}

void append_row(std::string* out, const uint8_t* row, int w) {
    static const char HEX[] = "0123456789abcdef";
    *out += "    \"";
    for (int i = 0; i < w; ++i) {
        *out += "\\x";
        *out += HEX[row[i] >> 4];
        *out += HEX[row[i] & 15];
    }
    *out += "\"\n";
}

std::string glyph_label(int code) {
    char buf[32];
    if (code == '\\' || code == '\'')
        std::snprintf(buf, sizeof buf, "'\\%c' %d", code, code);
    else
        std::snprintf(buf, sizeof buf, "'%c' %d", code, code);
    return buf;
}

// The table as one string-literal initialiser, one glyph row per line. Each size block's unused
// slot tail is a macro of NULs, so the file shows only the cells. The literal's own terminating
// NUL must still fit the array, so the run of zeros at the very end of the table is left to
// zero-initialisation (the last row of every cell is empty, so there always is one).
std::string emit_source(const std::vector<uint8_t>& t) {
    size_t last = t.size();
    while (last > 0 && t[last - 1] == 0) --last;

    std::string out;
    out +=
        "// Generated by tools/fontgen from Noto Sans Mono Bold (SIL Open Font License 1.1, see\n"
        "// font_glyphs.LICENSE). Do not edit; regenerate with the font-glyphs target.\n"
        "// clang-format off\n"
        "#include \"display/font.h\"\n\n";
    for (int s = 0; s < SIZES; ++s) {
        int pad = SLOT - CELLS[s].w * CELLS[s].h;
        if (pad == 0) continue;
        out += "#define PAD" + std::to_string(s + 1) + " \"";
        for (int i = 0; i < pad; ++i) out += "\\0";
        out += "\"\n";
    }
    out += "\nconst uint8_t FONT_ATLAS[FONT_ATLAS_BYTES] =\n";
    for (int s = 0; s < SIZES; ++s) {
        const CellSpec& c = CELLS[s];
        size_t block = static_cast<size_t>(s) * GLYPHS * SLOT;
        if (block >= last) break;
        out += "    // size " + std::to_string(s + 1) + ": " + std::to_string(c.w) + "x" +
               std::to_string(c.h) + "\n";
        for (int g = 0; g < GLYPHS; ++g) {
            size_t base = block + static_cast<size_t>(g) * SLOT;
            if (base >= last) break;
            out += "    // " + glyph_label(FIRST_CODE + g) + "\n";
            for (int r = 0; r < c.h; ++r) {
                size_t row = base + static_cast<size_t>(r) * c.w;
                if (row >= last) break;
                append_row(&out, &t[row], c.w);
            }
            if (base + SLOT < last && c.w * c.h < SLOT)
                out += "    PAD" + std::to_string(s + 1) + "\n";
        }
    }
    out += "    ;\n\n";
    for (int s = 0; s < SIZES; ++s)
        if (CELLS[s].w * CELLS[s].h < SLOT) out += "#undef PAD" + std::to_string(s + 1) + "\n";
    return out;
}

bool read_file(const char* path, std::string* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool write_file(const char* path, const std::string& s) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    return std::fclose(f) == 0 && ok;
}

int usage() {
    std::fprintf(stderr, "usage: fontgen [--font FILE] (--out FILE | --check FILE)\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const char* font = DEFAULT_FONT;
    const char* out = nullptr;
    const char* check = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc) return usage();
        if (!std::strcmp(argv[i], "--font"))
            font = argv[++i];
        else if (!std::strcmp(argv[i], "--out"))
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--check"))
            check = argv[++i];
        else
            return usage();
    }
    if (!out == !check) return usage();

    FILE* probe = std::fopen(font, "rb");
    if (!probe) {
        std::perror(font);
        return check ? 77 : 1;
    }
    std::fclose(probe);

    std::vector<uint8_t> table;
    if (!build_table(font, &table)) return 1;
    std::string src = emit_source(table);

    if (out) {
        if (!write_file(out, src)) {
            std::perror(out);
            return 1;
        }
        return 0;
    }
    std::string committed;
    if (!read_file(check, &committed)) {
        std::perror(check);
        return 1;
    }
    if (committed == src) return 0;
    size_t i = 0;
    while (i < committed.size() && i < src.size() && committed[i] == src[i]) ++i;
    size_t line = 1 + std::count(src.begin(), src.begin() + i, '\n');
    std::fprintf(stderr, "fontgen: %s differs from the regenerated table at line %zu\n", check,
                 line);
    return 1;
}

#include "display/canvas.h"

#include "display/ring_unit.h"
#include "display/row_loop.h"
#include "display/store_count.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// A row of one colour; every caller has already clipped, so there is no test inside. Sixteen
// words a step, which the compiler turns into a few vector stores: with one vector store per
// loop test the page clear, the biggest job of a frame, runs a quarter slower. The rest goes
// four at a time, and the last part of four as the row's last four words again, which it
// already holds in part: the rows of the sticks' dots and the borders are short, so their ends
// are a good part of them.
inline void fill_words(uint32_t* p, std::ptrdiff_t n, uint32_t color) {
    if (n < 4) {
        for (std::ptrdiff_t i = 0; i < n; ++i) p[i] = color;
        return;
    }
    std::ptrdiff_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 16; ++k) p[i + k] = color;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) p[i + k] = color;
    if (i < n)
        for (int k = 0; k < 4; ++k) p[n - 4 + k] = color;
}

#if defined(__ARM_NEON)
// Strips of one colour on the goggles' core: the page clear and the background between what is
// drawn over it. A strip's rows split into the words before the first 16-byte boundary, whole
// 32-byte blocks and the words after. The page's rows lie a multiple of 16 bytes apart, so the
// same columns split the same way on every row: a strip is split once and filled as three
// narrower strips, each by a loop of its own whose every row is the same few stores.
struct Split {
    int head, blocks, tail;
};

inline Split split_run(const uint32_t* p, std::ptrdiff_t n) {
    int head = static_cast<int>((-(reinterpret_cast<uintptr_t>(p) / 4)) & 3);
    if (head >= n) return {static_cast<int>(n), 0, 0};
    n -= head;
    return {head, static_cast<int>(n / 8), static_cast<int>(n % 8)};
}

// On the goggles' core GCC makes 16-byte stores of a plain loop, with a counter, a compare and
// address arithmetic around them. The loops below are written out instead: a row is its stores
// alone, the last of which steps the pointer on to the next row, and the count and the branch
// back are paid once per two rows. Each loop fills at least one row. They are kept out of line:
// GCC sizes an asm statement by its lines, not by what `.rept` makes of them, and around an inlined
// copy it could choose a short branch that cannot reach past it.

// A row of K 32-byte blocks.
#define PELIAN_BAND_ROW                                                                            \
    ".rept %c[k] - 1\n\t"                                                                          \
    "vst1.32 {d16-d19}, [%[p]:128]!\n\t"                                                           \
    ".endr\n\t"                                                                                    \
    "vst1.32 {d16-d19}, [%[p]:128], %[step]\n\t"

// `rows` rows of K 32-byte blocks from p (16-byte aligned), `stride` words apart.
template <int K>
[[gnu::noinline]] void fill_band(uint32_t* p, std::ptrdiff_t stride, int rows, uint32_t color) {
    static_assert(K >= 1 && K <= 64, "a band is one to sixty-four blocks wide");
    stores_unseen_rows(p, stride, rows, 32 * K);
    // From the row's last block on to the next row.
    const std::ptrdiff_t step = 4 * stride - 32 * (K - 1);
    asm volatile("vdup.32 q8, %[c]\n\t"
                 "vmov q9, q8\n\t" PELIAN_TWO_ROWS_A_PASS(PELIAN_BAND_ROW)
                 : [p] "+r"(p), [r] "+r"(rows)
                 : [k] "i"(K), [step] "r"(step), [c] "r"(color)
                 : "d16", "d17", "d18", "d19", "cc", "memory");
}

// A row of W words as pieces of 8, 4, 2 and 1 words, those W has, the largest first; the smallest,
// stored last, steps on to the next row.
#define PELIAN_WORDS_PIECE(bit, regs)                                                              \
    ".if %c[w] & " #bit "\n\t"                                                                     \
    ".if %c[last] == " #bit "\n\t"                                                                 \
    "vst1.32 " regs ", [%[p]], %[step]\n\t"                                                        \
    ".else\n\t"                                                                                    \
    "vst1.32 " regs ", [%[p]]!\n\t"                                                                \
    ".endif\n\t"                                                                                   \
    ".endif\n\t"
// clang-format off
#define PELIAN_WORDS_ROW                \
    PELIAN_WORDS_PIECE(8, "{d16-d19}")  \
    PELIAN_WORDS_PIECE(4, "{d16-d17}")  \
    PELIAN_WORDS_PIECE(2, "{d16}")      \
    PELIAN_WORDS_PIECE(1, "{d16[0]}")
// clang-format on

// `rows` rows of W words (1 to 15) from p, `stride` words apart: the ends of wide strips and the
// narrow strips (borders, outlines, the gaps between cells). The stores need no alignment beyond
// the word's.
template <int W>
[[gnu::noinline]] void fill_word_rows(uint32_t* p, std::ptrdiff_t stride, int rows,
                                      uint32_t color) {
    static_assert(W >= 1 && W <= 15, "a row of one to fifteen words");
    constexpr int LAST = W & -W;
    stores_unseen_rows(p, stride, rows, 4 * W);
    const std::ptrdiff_t step = 4 * (stride - (W - LAST));
    asm volatile("vdup.32 q8, %[c]\n\t"
                 "vmov q9, q8\n\t" PELIAN_TWO_ROWS_A_PASS(PELIAN_WORDS_ROW)
                 : [p] "+r"(p), [r] "+r"(rows)
                 : [w] "i"(W), [last] "i"(LAST), [step] "r"(step), [c] "r"(color)
                 : "d16", "d17", "d18", "d19", "cc", "memory");
}
#undef PELIAN_WORDS_ROW
#undef PELIAN_WORDS_PIECE
#undef PELIAN_BAND_ROW

using RowsFill = void (*)(uint32_t* p, std::ptrdiff_t stride, int rows, uint32_t color);

// BANDS[k] fills k blocks a row, WORD_ROWS[w] w words a row.
// clang-format off
constexpr int BAND_MAX = 32;
constexpr RowsFill BANDS[BAND_MAX + 1] = {
    nullptr,       fill_band<1>,  fill_band<2>,  fill_band<3>,  fill_band<4>,
    fill_band<5>,  fill_band<6>,  fill_band<7>,  fill_band<8>,  fill_band<9>,
    fill_band<10>, fill_band<11>, fill_band<12>, fill_band<13>, fill_band<14>,
    fill_band<15>, fill_band<16>, fill_band<17>, fill_band<18>, fill_band<19>,
    fill_band<20>, fill_band<21>, fill_band<22>, fill_band<23>, fill_band<24>,
    fill_band<25>, fill_band<26>, fill_band<27>, fill_band<28>, fill_band<29>,
    fill_band<30>, fill_band<31>, fill_band<32>};
constexpr RowsFill WORD_ROWS[16] = {
    nullptr,            fill_word_rows<1>,  fill_word_rows<2>,  fill_word_rows<3>,
    fill_word_rows<4>,  fill_word_rows<5>,  fill_word_rows<6>,  fill_word_rows<7>,
    fill_word_rows<8>,  fill_word_rows<9>,  fill_word_rows<10>, fill_word_rows<11>,
    fill_word_rows<12>, fill_word_rows<13>, fill_word_rows<14>, fill_word_rows<15>};
// clang-format on

// `rows` rows of more than thirty-two 32-byte blocks from p (16-byte aligned), `stride` words
// apart: the page's widest strips, apart from the rest so that the common strip pays nothing for
// the loop. As bands of sixty-four blocks side by side while more are left, then one of
// thirty-two as the rest needs, then the rest: a wider band stores the same as narrower ones
// side by side for fewer calls and loop tests.
[[gnu::noinline]] void fill_wide_blocks(uint32_t* p, std::ptrdiff_t stride, int rows, int blocks,
                                        uint32_t color) {
    constexpr int WIDEST = 2 * BAND_MAX;
    for (; blocks > WIDEST; blocks -= WIDEST, p += 8 * WIDEST)
        fill_band<WIDEST>(p, stride, rows, color);
    if (blocks > BAND_MAX) {
        fill_band<BAND_MAX>(p, stride, rows, color);
        blocks -= BAND_MAX;
        p += 8 * BAND_MAX;
    }
    BANDS[blocks](p, stride, rows, color);
}

// n words from p in one run (rows that follow each other in memory): the words up to the first
// 16-byte boundary, then the blocks as rows of BAND_MAX blocks each following the last, the rest
// of them and the words after.
void fill_run(uint32_t* p, std::ptrdiff_t n, uint32_t color) {
    const Split s = split_run(p, n);
    if (s.head) WORD_ROWS[s.head](p, 0, 1, color);
    p += s.head;
    const int full_rows = s.blocks / BAND_MAX, rest = s.blocks % BAND_MAX;
    if (full_rows) fill_band<BAND_MAX>(p, 8 * BAND_MAX, full_rows, color);
    p += 8 * BAND_MAX * full_rows;
    if (rest) BANDS[rest](p, 0, 1, color);
    p += 8 * rest;
    if (s.tail) WORD_ROWS[s.tail](p, 0, 1, color);
}
#endif

// Rows of the page that strips of one colour are filled in: the background's bands and the
// rectangles. Worked out once for all the strips of a band, and handed on by reference, so that
// a strip's call passes three words.
struct Rows {
    uint32_t* first;       // column 0 of the first row
    std::ptrdiff_t stride; // words from one row to the next
    int count;             // at least one
    uint32_t color;
};

// Rows [top, bottom) of c's page, top < bottom.
inline Rows rows_of(const Canvas* c, int top, int bottom, uint32_t color) {
    return {c->pixels + top * static_cast<std::ptrdiff_t>(c->stride), c->stride, bottom - top,
            color};
}

#if defined(__ARM_NEON)
// Strips the blocks do not serve: rows that follow each other in memory, filled as one run, and
// rows that do not split alike, word by word. Apart from fill_strip, so that its common path
// keeps few registers.
[[gnu::noinline]] void fill_unsplit(const Rows& r, uint32_t* p, int n) {
    if (n == r.stride) {
        fill_run(p, std::ptrdiff_t(n) * r.count, r.color);
        return;
    }
    for (int row = 0; row < r.count; ++row, p += r.stride) fill_words(p, n, r.color);
}
#endif

// Columns [x0, x1) of the rows, x0 < x1. The strips of a frame are many (some four hundred on a
// busy one) and most are narrow or a few blocks wide: the way to their loop is kept short.
[[gnu::noinline]] void fill_strip(const Rows& r, int x0, int x1) {
    uint32_t* p = r.first + x0;
    const int n = x1 - x0;
#if defined(__ARM_NEON)
    if (n < 16) {
        WORD_ROWS[n](p, r.stride, r.count, r.color);
        return;
    }
    if (n == r.stride || r.stride % 4 != 0) {
        fill_unsplit(r, p, n);
        return;
    }
    // At least sixteen words: at most three before the first block, so at least one block.
    const Split s = split_run(p, n);
    if (s.head) WORD_ROWS[s.head](p, r.stride, r.count, r.color);
    p += s.head;
    if (s.blocks > BAND_MAX)
        fill_wide_blocks(p, r.stride, r.count, s.blocks, r.color);
    else
        BANDS[s.blocks](p, r.stride, r.count, r.color);
    if (s.tail) WORD_ROWS[s.tail](p + 8 * s.blocks, r.stride, r.count, r.color);
#else
    // Elsewhere plain rows are as fast as the compiler's stores make them.
    for (int row = 0; row < r.count; ++row, p += r.stride) fill_words(p, n, r.color);
#endif
}

// Device columns [x0, x1) of rows [top, bottom).
void fill_columns(Canvas* c, int x0, int x1, int top, int bottom, uint32_t color) {
    if (x0 >= x1 || top >= bottom) return;
    fill_strip(rows_of(c, top, bottom, color), x0, x1);
}

// dev(v) clamped to [0, limit]. Coordinates arrive from callers as any int (a disc of a huge
// radius, a rectangle far off the page); clamping in double before the truncation keeps the
// conversion defined and gives the same clipped result as clamping afterwards.
inline int dev_clamped(double scale, int64_t v, int limit) {
    double d = static_cast<double>(v) * scale + 0.5;
    if (d <= 0.0) return 0;
    if (d >= limit) return limit;
    return static_cast<int>(d);
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// dev_clamped at scale 1.5: dev(v) is (3v + 1) / 2 from v = 0 on, and never below v, so v can
// be held to the limit first and the product cannot overflow.
inline int dev_half(int v, int limit) { // v from 0 to limit
    return std::min((3 * v + 1) >> 1, limit);
}

inline int dev_half_clamped(int64_t v, int limit) {
    if (v <= 0) return 0;
    return dev_half(static_cast<int>(std::min<int64_t>(v, limit)), limit);
}

// The device pixels of a logical rectangle, in 64-bit logical coordinates so that x + w can
// never overflow; empty when w or h is below 1.
// Out of line: the common boxes are worked out in int by canvas_rect_box, and this one's 64-bit
// and floating-point work would cost them registers saved on every call.
[[gnu::noinline]] CanvasBox logical_box(const Canvas* c, int64_t x, int64_t y, int64_t w,
                                        int64_t h) {
    CanvasBox b{};
    if (w < 1 || h < 1) return b;
    if (c->scale == 1.0) {
        b.x0 = static_cast<int>(clamp64(x, 0, LOGICAL_W));
        b.x1 = static_cast<int>(clamp64(x + w, 0, LOGICAL_W));
        b.y0 = static_cast<int>(clamp64(y, 0, LOGICAL_H));
        b.y1 = static_cast<int>(clamp64(y + h, 0, LOGICAL_H));
    } else if (c->scale == 1.5) {
        // In integers: a frame maps some sixty boxes, and the goggles' core converts a 64-bit
        // integer to a double by a library call.
        b.x0 = dev_half_clamped(x, c->width);
        b.x1 = dev_half_clamped(x + w, c->width);
        b.y0 = dev_half_clamped(y, c->height);
        b.y1 = dev_half_clamped(y + h, c->height);
    } else {
        // Mapped once per rectangle; at 1.5 the edges round so that neighbouring rectangles
        // share no device column and leave none out.
        b.x0 = dev_clamped(c->scale, x, c->width);
        b.x1 = dev_clamped(c->scale, x + w, c->width);
        b.y0 = dev_clamped(c->scale, y, c->height);
        b.y1 = dev_clamped(c->scale, y + h, c->height);
    }
    return b;
}

// Out of line: a planned frame's rectangles do not come here, and its doubles would cost them
// registers saved on every call.
[[gnu::noinline]] void fill_rect64(Canvas* c, int64_t x, int64_t y, int64_t w, int64_t h,
                                   uint32_t color) {
    if (!c || w < 1 || h < 1 || !c->pixels) return;
    CanvasBox b = logical_box(c, x, y, w, h);
    if (b.x0 < b.x1 && b.y0 < b.y1) fill_columns(c, b.x0, b.x1, b.y0, b.y1, color);
}

void plot(Canvas* c, int64_t x, int64_t y, uint32_t color) {
    if (x < 0 || x >= LOGICAL_W || y < 0 || y >= LOGICAL_H || !c->pixels) return;
    int lx = static_cast<int>(x);
    int ly = static_cast<int>(y);
    if (c->scale == 1.0) {
        c->pixels[static_cast<std::ptrdiff_t>(ly) * c->stride + lx] = color;
        return;
    }
    // Within the logical surface the mapped block always lies inside the device page.
    int x0 = canvas_dev(c->scale, lx), x1 = canvas_dev(c->scale, lx + 1);
    int y0 = canvas_dev(c->scale, ly), y1 = canvas_dev(c->scale, ly + 1);
    for (int r = y0; r < y1; ++r) {
        uint32_t* row = c->pixels + static_cast<std::ptrdiff_t>(r) * c->stride;
        for (int col = x0; col < x1; ++col) row[col] = color;
    }
}

// Rows [r0, r1) of device columns [c0, c1).
inline void fill_block(Canvas* c, int c0, int c1, int r0, int r1, uint32_t color) {
    uint32_t* row = c->pixels + static_cast<std::ptrdiff_t>(r0) * c->stride;
    for (int r = r0; r < r1; ++r, row += c->stride)
        for (int col = c0; col < c1; ++col) row[col] = color;
}

// One ring point: the logical pixels (x, y), (x + 1, y) and (x, y + 1). When all three lie on
// the logical surface the two columns and two rows are mapped once for the three; otherwise
// each pixel is clipped on its own.
void ring_point(Canvas* c, int64_t x, int64_t y, uint32_t color) {
    if (x < 0 || x + 1 >= LOGICAL_W || y < 0 || y + 1 >= LOGICAL_H) {
        plot(c, x, y, color);
        plot(c, x + 1, y, color);
        plot(c, x, y + 1, color);
        return;
    }
    int lx = static_cast<int>(x), ly = static_cast<int>(y);
    if (c->scale == 1.0) {
        uint32_t* p = c->pixels + static_cast<std::ptrdiff_t>(ly) * c->stride + lx;
        p[0] = color;
        p[1] = color;
        p[c->stride] = color;
        return;
    }
    int x0 = canvas_dev(c->scale, lx), x1 = canvas_dev(c->scale, lx + 1);
    int x2 = canvas_dev(c->scale, lx + 2);
    int y0 = canvas_dev(c->scale, ly), y1 = canvas_dev(c->scale, ly + 1);
    int y2 = canvas_dev(c->scale, ly + 2);
    fill_block(c, x0, x2, y0, y1, color); // (x, y) and (x + 1, y) side by side
    fill_block(c, x0, x1, y1, y2, color); // (x, y + 1)
}

// A ring's points: the centre plus each table value times r, each product truncated.
#if defined(__ARM_NEON)
// Four at a time: GCC leaves the plain loop to the scalar floating-point unit, a point at a time.
// The vector unit flushes subnormal numbers to zero, which no product here is: a table value is
// 0 or at least 6e-7 in size, and r is at least 1.
inline void ring_points(int x_centre, int y_centre, int r, int* xs, int* ys) {
    static_assert(RING_POINTS % 4 == 0, "the points come four at a time");
    const float32x4_t fr = vdupq_n_f32(static_cast<float>(r));
    const int32x4_t x = vdupq_n_s32(x_centre), y = vdupq_n_s32(y_centre);
    for (int i = 0; i < RING_POINTS; i += 4) {
        const float32x4_t cos_r = vmulq_f32(vld1q_f32(RING_UNIT.cos_v + i), fr);
        const float32x4_t sin_r = vmulq_f32(vld1q_f32(RING_UNIT.sin_v + i), fr);
        vst1q_s32(xs + i, vaddq_s32(x, vcvtq_s32_f32(cos_r)));
        vst1q_s32(ys + i, vaddq_s32(y, vcvtq_s32_f32(sin_r)));
    }
}
#else
inline void ring_points(int x_centre, int y_centre, int r, int* xs, int* ys) {
    const float fr = static_cast<float>(r);
    for (int i = 0; i < RING_POINTS; ++i) {
        xs[i] = x_centre + static_cast<int>(RING_UNIT.cos_v[i] * fr);
        ys[i] = y_centre + static_cast<int>(RING_UNIT.sin_v[i] * fr);
    }
}
#endif

// A ring wholly on the page at 1.0 or 1.5, as the sticks' rings are: no point needs clipping
// and at 1.5 dev(v) is the integer (3v + 1) / 2, so the points are worked out first, and each is
// then a fixed set of stores.
bool ring_on_page(Canvas* c, int64_t cx, int64_t cy, int r, uint32_t color) {
    const bool half = c->scale == 1.5;
    if (!half && c->scale != 1.0) return false;
    if (half && (c->width < 1920 || c->height < 1080)) return false;
    // A table value is at most 1 in size, so no product exceeds r: every point and its two
    // neighbours lie in the square around the centre.
    if (cx - r < 0 || cx + r + 1 >= LOGICAL_W || cy - r < 0 || cy + r + 1 >= LOGICAL_H)
        return false;
    int xs[RING_POINTS], ys[RING_POINTS];
    ring_points(static_cast<int>(cx), static_cast<int>(cy), r, xs, ys);
    const std::ptrdiff_t stride = c->stride;
    if (!half) {
        for (int i = 0; i < RING_POINTS; ++i) {
            uint32_t* p = c->pixels + ys[i] * stride + xs[i];
            p[0] = p[1] = p[stride] = color;
        }
        return true;
    }
    for (int i = 0; i < RING_POINTS; ++i) {
        // The two columns of a point are three device columns, its two rows three device rows,
        // each split 2 + 1 or 1 + 2. Storing the first and the last row and column of each
        // block covers it whatever its split, without a branch. On the page every coordinate
        // is at least 0, so the halving is a shift.
        const int x0 = (3 * xs[i] + 1) >> 1, x1 = (3 * xs[i] + 4) >> 1;
        const int y0 = (3 * ys[i] + 1) >> 1, y1 = (3 * ys[i] + 4) >> 1;
        uint32_t* a = c->pixels + y0 * stride + x0;
        uint32_t* b = c->pixels + (y1 - 1) * stride + x0;
        a[0] = a[1] = a[2] = color;
        b[0] = b[1] = b[2] = color;
        uint32_t* d = c->pixels + y1 * stride + x0;
        uint32_t* e = a + 2 * stride;
        const int last = x1 - 1 - x0;
        d[0] = d[last] = color;
        e[0] = e[last] = color;
    }
    return true;
}

void fill_page_around(Canvas* c, uint32_t color, const CanvasPlan* plan);
void record_call(CanvasPlan* plan, CanvasCall call, const char* text);

} // namespace

void canvas_clear(Canvas* c, uint32_t color) {
    if (!c || !c->pixels) return;
    if (c->plan) {
        if (c->plan->noting)
            record_call(c->plan, {CanvasCall::CLEAR, 0, 0, 0, 0, color, 0}, nullptr);
        else
            fill_page_around(c, color, c->plan);
        return;
    }
    // Device pixels, not logical ones: on a 1280-wide display the rest of each 1920-pixel
    // line belongs to nobody and is left as it is.
    fill_columns(c, 0, c->width, 0, c->height, color);
}

void canvas_fill_rect(Canvas* c, int x, int y, int w, int h, uint32_t color) {
    if (c && c->plan) {
        if (c->plan->noting) {
            CanvasBox box = canvas_rect_box(c, x, y, w, h);
            box.color = color;
            box.rect = true;
            canvas_plan_note(c, box, {CanvasCall::RECT, x, y, w, h, color, 0});
            return;
        }
        // The box noted in the first pass is this rectangle's: it is not mapped again.
        const CanvasBox* mine = canvas_plan_take(c);
        if (mine && mine->opaque) {
            int k = static_cast<int>(mine - c->plan->boxes);
            if (mine->last_over == k) // nothing drawn after it meets it
                fill_columns(c, mine->x0, mine->x1, mine->y0, mine->y1, color);
            else
                canvas_fill_around(c, mine->x0, mine->y0, mine->x1, mine->y1, color, c->plan, k + 1,
                                   mine->last_over + 1);
            return;
        }
    }
    fill_rect64(c, x, y, w, h, color);
}

namespace {

// First pass: notes a ring or disc around (cx, cy), its box the square of `side` logical pixels
// from (cx - r, cy - r); false when c has no noting plan.
bool note_round(Canvas* c, CanvasCall::Kind kind, int cx, int cy, int r, int64_t side,
                uint32_t color) {
    return canvas_plan_note(c, logical_box(c, int64_t(cx) - r, int64_t(cy) - r, side, side),
                            {kind, cx, cy, r, 0, color, 0});
}

} // namespace

void canvas_ring(Canvas* c, int cx, int cy, int r, uint32_t color) {
    if (!c || r < 1 || !c->pixels) return;
    // Its box: every point's three pixels lie within r + 1 of the centre.
    if (note_round(c, CanvasCall::RING, cx, cy, r, 2 * int64_t(r) + 2, color)) return;
    canvas_plan_take(c);
    if (ring_on_page(c, cx, cy, r, color)) return;
    const float fr = static_cast<float>(r);
    for (int i = 0; i < RING_POINTS; ++i) {
        // Each product is truncated on its own before it is added to the centre.
        int64_t x = cx + static_cast<int64_t>(RING_UNIT.cos_v[i] * fr);
        int64_t y = cy + static_cast<int64_t>(RING_UNIT.sin_v[i] * fr);
        // Three pixels per point thicken the ring; each is clipped on its own, so a point just
        // off the edge can still show its neighbour.
        ring_point(c, x, y, color);
    }
}

namespace {

// A disc wholly on the page at scale 1.0 or 1.5 (the dots of the sticks): rows e and 2r - e
// have the same half-width, so each root serves two rows, and the mapping at 1.5 is the
// integer form of dev(v) = v * 1.5 + 0.5 truncated, exact for v from 0 on.
bool disc_on_page(Canvas* c, int64_t cx, int64_t cy, int64_t r, uint32_t color) {
    if (!c->pixels || cx - r < 0 || cx + r > LOGICAL_W || cy - r + 1 < 0 || cy + r > LOGICAL_H)
        return false;
    const bool half = c->scale == 1.5;
    if (!half && c->scale != 1.0) return false;
    if (half && (c->width < 1920 || c->height < 1080)) return false;
    // On the page r is at most 360. The roots first, then the rows in page order: row e from
    // the top (1 to 2r - 1; rows 0 and 2r are empty) has the half-width of row min(e, 2r - e).
    constexpr int MAX_R = LOGICAL_H / 2;
    const int rr = static_cast<int>(r), d = 2 * rr;
    int half_width[MAX_R + 1];
    for (int e = 1; e <= rr; ++e)
        half_width[e] = static_cast<int>(std::sqrt(static_cast<float>(e * (d - e))));
    auto width_of = [&](int e) { return half_width[std::min(e, d - e)]; };
    // Every coordinate here is at least 0, so at 1.5 the halving is a shift.
    auto dev = [half](int v) { return half ? (3 * v + 1) >> 1 : v; };
    const int x_centre = static_cast<int>(cx), y_top = static_cast<int>(cy) - rr;
    // Rows of one half-width next to each other, as about the middle row, are one strip.
    int first = 1;
    for (int e = 2; e <= d; ++e) {
        if (e < d && width_of(e) == width_of(first)) continue;
        const int f = width_of(first);
        fill_columns(c, dev(x_centre - f), dev(x_centre + f), dev(y_top + first), dev(y_top + e),
                     color);
        first = e;
    }
    return true;
}

} // namespace

void canvas_disc(Canvas* c, int cx, int cy, int r, uint32_t color) {
    if (!c || r < 1) return;
    if (note_round(c, CanvasCall::DISC, cx, cy, r, 2 * int64_t(r) + 1, color)) return;
    canvas_plan_take(c);
    if (disc_on_page(c, cx, cy, r, color)) return;
    const int64_t d = 2 * static_cast<int64_t>(r);
    for (int64_t e = 0; e <= d; ++e) {
        int64_t f = static_cast<int64_t>(std::sqrt(static_cast<float>(e * (d - e))));
        fill_rect64(c, cx - f, static_cast<int64_t>(cy) - r + e, 2 * f, 1, color);
    }
}

// --- the two-pass frame ---

namespace {

inline bool box_empty(const CanvasBox& b) {
    return b.x0 >= b.x1 || b.y0 >= b.y1;
}

inline bool boxes_meet(const CanvasBox& a, const CanvasBox& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

inline bool box_holds(const CanvasBox& outer, const CanvasBox& inner) {
    return outer.x0 <= inner.x0 && inner.x1 <= outer.x1 && outer.y0 <= inner.y0 &&
           inner.y1 <= outer.y1;
}

// What the sweep over the boxes finds besides each box's last_over.
struct Meetings {
    int last_under[CanvasPlan::MAX_BOXES]; // the last box before each that meets it, else -1
    int by_top[CanvasPlan::MAX_BOXES];     // the boxes in the order of their tops
};

// Text is opaque when nothing drawn after it meets its box and what its box lies on is known:
// the page's background when nothing before it meets the box, else the last rectangle before it
// that meets the box, if it holds the box whole.
void settle_text(CanvasPlan* plan, int k, int under, uint32_t page_color) {
    CanvasBox& t = plan->boxes[k];
    if (t.last_over != k) return;
    t.background = page_color;
    if (under >= 0) {
        const CanvasBox& u = plan->boxes[under];
        if (!u.rect || !box_holds(u, t)) return;
        t.background = u.color;
    }
    t.opaque = true;
}

// The page's columns in strips of 2^STRIP_SHIFT, the last taking everything to its right. 256
// columns measured best: narrower strips put the diagnostics' long lines and the cells' wide
// boxes in more strips, each a visit and a pass over its open boxes; wider ones compare more
// boxes that lie side by side.
constexpr int STRIP_SHIFT = 8;
constexpr int STRIPS = 16;

inline int strip_of(int x) {
    return x < 0 ? 0 : std::min(x >> STRIP_SHIFT, STRIPS - 1);
}

// Boxes that meet share a strip: each box is in the strips of its columns, an empty box (which
// by the test of boxes_meet can still meet a box around it) in the strip of its x0, a column
// every box it meets holds.
inline void strips_of(const CanvasBox& b, int* first, int* last) {
    *first = strip_of(b.x0);
    *last = b.x1 > b.x0 ? strip_of(b.x1 - 1) : *first;
}

// Boxes j and k meet.
inline void note_meeting(CanvasBox* boxes, Meetings* m, int j, int k) {
    const int first = std::min(j, k), last = std::max(j, k);
    boxes[first].last_over = std::max(boxes[first].last_over, last);
    m->last_under[last] = std::max(m->last_under[last], first);
}

// Each box's last_over, and what the Meetings hold. Comparing every pair of boxes cost a tenth
// of a busy frame on the goggles' core, yet a frame's boxes mostly lie side by side: so the boxes
// are taken in the order of their tops, each compared only with those taken before it that reach
// below its top and share a strip of columns with it (a pair sharing several is compared in each,
// to the same result).
void find_meetings(CanvasPlan* plan, Meetings* m) {
    const int n = plan->count;
    CanvasBox* boxes = plan->boxes;
    int* by_top = m->by_top;
    for (int k = 0; k < n; ++k) {
        boxes[k].last_over = k;
        m->last_under[k] = -1;
        by_top[k] = k;
    }
    std::sort(by_top, by_top + n, [boxes](int a, int b) { return boxes[a].y0 < boxes[b].y0; });
    // Per strip, the boxes taken that reached below the top of the last one taken there.
    int open[STRIPS][CanvasPlan::MAX_BOXES];
    int count[STRIPS] = {};
    for (int i = 0; i < n; ++i) {
        const int k = by_top[i];
        const CanvasBox& b = boxes[k];
        int first, last;
        strips_of(b, &first, &last);
        for (int s = first; s <= last; ++s) {
            int* in = open[s];
            int kept = 0;
            for (int o = 0; o < count[s]; ++o) {
                const int j = in[o];
                const CanvasBox& a = boxes[j];
                if (a.y1 <= b.y0) continue; // ends above this one and every one after it
                in[kept++] = j;
                if (boxes_meet(a, b)) note_meeting(boxes, m, j, k);
            }
            in[kept++] = k;
            count[s] = kept;
        }
    }
}

// Whether a rectangle before box k holds it, so that the clear need not leave k out on its own:
// sought among the box under k, the box under that one and so on, a few steps (a cell's borders
// and text lie under one another, and the cell under them all). One found is enough: the clear
// leaves it out, or one that holds it in turn.
bool held_before(const CanvasPlan* plan, const Meetings& m, int k) {
    constexpr int STEPS = 4;
    const CanvasBox& b = plan->boxes[k];
    int u = m.last_under[k];
    for (int step = 0; u >= 0 && step < STEPS; ++step, u = m.last_under[u])
        if (plan->boxes[u].rect && box_holds(plan->boxes[u], b)) return true;
    return false;
}

// A box of device pixels the background leaves out.
struct Hole {
    int x0, y0, x1, y1;
};

// Fills area less the holes, which lie in it and come by their tops: band by band from the top,
// each band the rows down to where the holes that cross it next change; in each, the columns
// left between the holes, taken left to right.
void fill_less_holes(Canvas* c, const Hole& area, const Hole* holes, int n, uint32_t color) {
    if (n == 0) {
        fill_columns(c, area.x0, area.x1, area.y0, area.y1, color);
        return;
    }
    Hole crossing[CanvasPlan::MAX_BOXES]; // by their left edges
    int m = 0, next = 0;
    int ends = area.y1; // the first row below a crossing hole
    for (int top = area.y0; top < area.y1;) {
        if (ends <= top) { // holes end: drop them
            int kept = 0;
            ends = area.y1;
            for (int k = 0; k < m; ++k)
                if (crossing[k].y1 > top) {
                    ends = std::min(ends, crossing[k].y1);
                    crossing[kept++] = crossing[k];
                }
            m = kept;
        }
        for (; next < n && holes[next].y0 <= top; ++next) {
            const Hole& h = holes[next];
            ends = std::min(ends, h.y1);
            int k = m++;
            for (; k > 0 && crossing[k - 1].x0 > h.x0; --k) crossing[k] = crossing[k - 1];
            crossing[k] = h;
        }
        const int bottom = next < n ? std::min(ends, holes[next].y0) : ends;
        const Rows band = rows_of(c, top, bottom, color);
        int x = area.x0;
        for (int k = 0; k < m; ++k) {
            if (crossing[k].x0 > x) fill_strip(band, x, crossing[k].x0);
            x = std::max(x, crossing[k].x1);
        }
        if (x < area.x1) fill_strip(band, x, area.x1);
        top = bottom;
    }
}

// Box b clipped to area, false when nothing of it is left.
template <typename Box> inline bool clip_hole(const Box& b, const Hole& area, Hole* h) {
    *h = {std::max(b.x0, area.x0), std::max(b.y0, area.y0), std::min(b.x1, area.x1),
          std::min(b.y1, area.y1)};
    return h->x0 < h->x1 && h->y0 < h->y1;
}

// The area less its rows above b's last or below b's first where b spans all its columns, or
// less its columns left of b's last or right of b's first where b spans all its rows.
inline void trim_edge(const CanvasBox& b, Hole* area) {
    if (b.x0 <= area->x0 && b.x1 >= area->x1) {
        if (b.y0 <= area->y0 && b.y1 > area->y0)
            area->y0 = b.y1;
        else if (b.y1 >= area->y1 && b.y0 < area->y1)
            area->y1 = b.y0;
    } else if (b.y0 <= area->y0 && b.y1 >= area->y1) {
        if (b.x0 <= area->x0 && b.x1 > area->x0)
            area->x0 = b.x1;
        else if (b.x1 >= area->x1 && b.x0 < area->x1)
            area->x1 = b.x0;
    }
}

// The clear of a settled frame: the page less the holes the settling found.
void fill_page_around(Canvas* c, uint32_t color, const CanvasPlan* plan) {
    const Hole page = {0, 0, c->width, c->height};
    Hole holes[CanvasPlan::MAX_BOXES];
    int n = 0;
    for (int i = 0; i < plan->page_hole_count; ++i)
        n += clip_hole(plan->boxes[plan->page_holes[i]], page, &holes[n]);
    fill_less_holes(c, page, holes, n, color);
}

} // namespace

void canvas_plan_settle(CanvasPlan* plan, uint32_t page_color) {
    plan->noting = false;
    plan->next = 0;
    plan->page_hole_count = 0;
    Meetings m;
    find_meetings(plan, &m);
    for (int k = 0; k < plan->count; ++k) {
        CanvasBox& b = plan->boxes[k];
        b.opaque = false;
        if (plan->overflow || box_empty(b)) continue;
        if (b.rect)
            b.opaque = true;
        else if (b.composable)
            settle_text(plan, k, m.last_under[k], page_color);
    }
    for (int i = 0; i < plan->count; ++i) {
        const int k = m.by_top[i];
        if (plan->boxes[k].opaque && !held_before(plan, m, k))
            plan->page_holes[plan->page_hole_count++] = k;
    }
}

namespace {

// Records a call of the first pass; a call or text that does not fit leaves the plan overflowed.
void record_call(CanvasPlan* plan, CanvasCall call, const char* text) {
    if (text) {
        const size_t n = std::strlen(text) + 1;
        if (n > static_cast<size_t>(CanvasPlan::TEXT_BYTES - plan->text_used)) {
            plan->overflow = true;
            return;
        }
        std::memcpy(plan->text + plan->text_used, text, n);
        call.text = plan->text_used;
        plan->text_used += static_cast<int>(n);
    }
    if (plan->call_count == CanvasPlan::MAX_CALLS)
        plan->overflow = true;
    else
        plan->calls[plan->call_count++] = call;
}

} // namespace

bool canvas_plan_note(Canvas* c, const CanvasBox& box, const CanvasCall& call, const char* text) {
    CanvasPlan* plan = c->plan;
    if (!plan || !plan->noting) return false;
    if (plan->count == CanvasPlan::MAX_BOXES)
        plan->overflow = true;
    else
        plan->boxes[plan->count++] = box;
    record_call(plan, call, text);
    return true;
}

bool canvas_plan_note_text(Canvas* c, const CanvasBox& box, const char* text, int x, int y,
                           int size, uint32_t color, int way) {
    return canvas_plan_note(c, box, {CanvasCall::TEXT, x, y, size, way, color, 0}, text);
}

const CanvasBox* canvas_plan_take(Canvas* c) {
    CanvasPlan* plan = c->plan;
    if (!plan || plan->noting || plan->overflow || plan->next >= plan->count) return nullptr;
    return &plan->boxes[plan->next++];
}

void canvas_fill_device(Canvas* c, int x0, int y0, int x1, int y1, uint32_t color) {
    if (!c || !c->pixels || x0 >= x1 || y0 >= y1) return;
    fill_columns(c, x0, x1, y0, y1, color);
}

CanvasBox canvas_rect_box(const Canvas* c, int x, int y, int w, int h) {
    // A frame's rectangles lie on the logical page: there no sum can overflow an int, and at the
    // displays' two scales the box is worked out in int, as logical_box would.
    const bool small = x >= 0 && y >= 0 && x <= LOGICAL_W && y <= LOGICAL_H && w >= 1 && h >= 1 &&
                       w <= LOGICAL_W && h <= LOGICAL_H;
    if (small && c->scale == 1.0) {
        CanvasBox b{};
        b.x0 = x, b.x1 = std::min(x + w, LOGICAL_W);
        b.y0 = y, b.y1 = std::min(y + h, LOGICAL_H);
        return b;
    }
    if (small && c->scale == 1.5 && c->width >= 0 && c->height >= 0) {
        CanvasBox b{};
        b.x0 = dev_half(std::min(x, c->width), c->width);
        b.x1 = dev_half(std::min(x + w, c->width), c->width);
        b.y0 = dev_half(std::min(y, c->height), c->height);
        b.y1 = dev_half(std::min(y + h, c->height), c->height);
        return b;
    }
    return logical_box(c, x, y, w, h);
}

void canvas_fill_around(Canvas* c, int x0, int y0, int x1, int y1, uint32_t color,
                        const CanvasPlan* plan, int from, int to) {
    if (!c || !c->pixels || x0 >= x1 || y0 >= y1) return;
    Hole area = {x0, y0, x1, y1};
    // The opaque boxes from `from` to `to`. One across a whole edge of the area (a border drawn
    // over a rectangle) takes that edge off it: the bands left are fewer, and cross fewer holes.
    Hole holes[CanvasPlan::MAX_BOXES];
    int n = 0;
    for (int k = from; plan && k < to && k < plan->count; ++k) {
        const CanvasBox& b = plan->boxes[k];
        if (!b.opaque) continue;
        trim_edge(b, &area);
        holes[n++] = {b.x0, b.y0, b.x1, b.y1};
    }
    if (area.x0 >= area.x1 || area.y0 >= area.y1) return;
    // Those that meet what is left of it, clipped to it, by their tops: few, and mostly in that
    // order already.
    int kept = 0;
    for (int k = 0; k < n; ++k) {
        Hole h;
        if (!clip_hole(holes[k], area, &h)) continue;
        int i = kept++;
        for (; i > 0 && holes[i - 1].y0 > h.y0; --i) holes[i] = holes[i - 1];
        holes[i] = h;
    }
    fill_less_holes(c, area, holes, kept, color);
}

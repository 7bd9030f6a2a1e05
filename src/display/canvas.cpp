#include "display/canvas.h"

#include "display/ring_unit.h"
#include "display/store_count.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

// The loop around two copies of `row`: an odd count enters at the second copy.
// clang-format off
#define PELIAN_TWO_ROWS_A_PASS(row)     \
    "tst %[r], #1\n\t"                  \
    "beq 1f\n\t"                        \
    "add %[r], %[r], #1\n\t"            \
    "b 2f\n"                            \
    "1:\n\t"                            \
    row                                 \
    "2:\n\t"                            \
    row                                 \
    "subs %[r], %[r], #2\n\t"           \
    "bgt 1b"
// clang-format on

// A row of K 32-byte blocks.
#define PELIAN_BAND_ROW                                                                            \
    ".rept %c[k] - 1\n\t"                                                                          \
    "vst1.32 {d16-d19}, [%[p]:128]!\n\t"                                                           \
    ".endr\n\t"                                                                                    \
    "vst1.32 {d16-d19}, [%[p]:128], %[step]\n\t"

// `rows` rows of K 32-byte blocks from p (16-byte aligned), `stride` words apart.
template <int K>
[[gnu::noinline]] void fill_band(uint32_t* p, std::ptrdiff_t stride, int rows, uint32_t color) {
    static_assert(K >= 1 && K <= 16, "a band is one to sixteen blocks wide");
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
#undef PELIAN_TWO_ROWS_A_PASS

using RowsFill = void (*)(uint32_t* p, std::ptrdiff_t stride, int rows, uint32_t color);

// BANDS[k] fills k blocks a row, WORD_ROWS[w] w words a row.
// clang-format off
constexpr int BAND_MAX = 16;
constexpr RowsFill BANDS[BAND_MAX + 1] = {
    nullptr,       fill_band<1>,  fill_band<2>,  fill_band<3>,  fill_band<4>,
    fill_band<5>,  fill_band<6>,  fill_band<7>,  fill_band<8>,  fill_band<9>,
    fill_band<10>, fill_band<11>, fill_band<12>, fill_band<13>, fill_band<14>,
    fill_band<15>, fill_band<16>};
constexpr RowsFill WORD_ROWS[16] = {
    nullptr,            fill_word_rows<1>,  fill_word_rows<2>,  fill_word_rows<3>,
    fill_word_rows<4>,  fill_word_rows<5>,  fill_word_rows<6>,  fill_word_rows<7>,
    fill_word_rows<8>,  fill_word_rows<9>,  fill_word_rows<10>, fill_word_rows<11>,
    fill_word_rows<12>, fill_word_rows<13>, fill_word_rows<14>, fill_word_rows<15>};
// clang-format on

// `rows` rows of `blocks` (at least one) 32-byte blocks from p (16-byte aligned), `stride` words
// apart, as bands of at most sixteen blocks side by side.
inline void fill_blocks(uint32_t* p, std::ptrdiff_t stride, int rows, int blocks, uint32_t color) {
    for (; blocks > BAND_MAX; blocks -= BAND_MAX, p += 8 * BAND_MAX)
        fill_band<BAND_MAX>(p, stride, rows, color);
    BANDS[blocks](p, stride, rows, color);
}

// n words from p in one run (rows that follow each other in memory): the words up to the first
// 16-byte boundary, then the blocks as rows of sixteen blocks each following the last, the rest
// of them and the words after.
void fill_run(uint32_t* p, std::ptrdiff_t n, uint32_t color) {
    const Split s = split_run(p, n);
    if (s.head) WORD_ROWS[s.head](p, 0, 1, color);
    p += s.head;
    const int rows_of_sixteen = s.blocks / BAND_MAX, rest = s.blocks % BAND_MAX;
    if (rows_of_sixteen) fill_band<BAND_MAX>(p, 8 * BAND_MAX, rows_of_sixteen, color);
    p += 8 * BAND_MAX * rows_of_sixteen;
    if (rest) BANDS[rest](p, 0, 1, color);
    p += 8 * rest;
    if (s.tail) WORD_ROWS[s.tail](p, 0, 1, color);
}
#endif

// Device columns [x0, x1) of rows [top, bottom).
void fill_columns(Canvas* c, int x0, int x1, int top, int bottom, uint32_t color) {
    std::ptrdiff_t stride = c->stride;
    uint32_t* p = c->pixels + top * stride + x0;
    std::ptrdiff_t n = x1 - x0;
    int rows = bottom - top;
    if (n < 1 || rows < 1) return;
#if defined(__ARM_NEON)
    if (n == stride) { // rows that follow each other in memory are one run
        fill_run(p, n * rows, color);
        return;
    }
    if (n < 16) {
        WORD_ROWS[n](p, stride, rows, color);
        return;
    }
    if (stride % 4 != 0) { // rows that do not split alike, word by word
        for (int r = 0; r < rows; ++r, p += stride) fill_words(p, n, color);
        return;
    }
    // At least sixteen words: at most three before the first block, so at least one block.
    const Split s = split_run(p, n);
    if (s.head) WORD_ROWS[s.head](p, stride, rows, color);
    fill_blocks(p + s.head, stride, rows, s.blocks, color);
    if (s.tail) WORD_ROWS[s.tail](p + s.head + 8 * s.blocks, stride, rows, color);
#else
    // Elsewhere plain rows are as fast as the compiler's stores make them.
    for (int r = 0; r < rows; ++r, p += stride) fill_words(p, n, color);
#endif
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

// The device pixels of a logical rectangle, in 64-bit logical coordinates so that x + w can
// never overflow; empty when w or h is below 1.
CanvasBox logical_box(const Canvas* c, int64_t x, int64_t y, int64_t w, int64_t h) {
    CanvasBox b{};
    if (w < 1 || h < 1) return b;
    if (c->scale == 1.0) {
        b.x0 = static_cast<int>(clamp64(x, 0, LOGICAL_W));
        b.x1 = static_cast<int>(clamp64(x + w, 0, LOGICAL_W));
        b.y0 = static_cast<int>(clamp64(y, 0, LOGICAL_H));
        b.y1 = static_cast<int>(clamp64(y + h, 0, LOGICAL_H));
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

void fill_rect64(Canvas* c, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t color) {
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

} // namespace

void canvas_clear(Canvas* c, uint32_t color) {
    if (!c || !c->pixels) return;
    if (c->plan) {
        if (!c->plan->noting)
            canvas_fill_around(c, 0, 0, c->width, c->height, color, c->plan, 0, c->plan->count);
        return;
    }
    // Device pixels, not logical ones: on a 1280-wide display the rest of each 1920-pixel
    // line belongs to nobody and is left as it is.
    fill_columns(c, 0, c->width, 0, c->height, color);
}

void canvas_fill_rect(Canvas* c, int x, int y, int w, int h, uint32_t color) {
    if (c && c->plan) {
        CanvasBox box = canvas_rect_box(c, x, y, w, h);
        box.color = color;
        box.rect = true;
        if (canvas_plan_note(c, box)) return;
        const CanvasBox* mine = canvas_plan_take(c);
        if (mine && mine->opaque) {
            int k = static_cast<int>(mine - c->plan->boxes);
            canvas_fill_around(c, box.x0, box.y0, box.x1, box.y1, color, c->plan, k + 1,
                               mine->last_over + 1);
            return;
        }
    }
    fill_rect64(c, x, y, w, h, color);
}

void canvas_ring(Canvas* c, int cx, int cy, int r, uint32_t color) {
    if (!c || r < 1 || !c->pixels) return;
    // Its box: every point's three pixels lie within r + 1 of the centre.
    if (canvas_plan_note(c, logical_box(c, int64_t(cx) - r, int64_t(cy) - r, 2 * int64_t(r) + 2,
                                        2 * int64_t(r) + 2)))
        return;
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
    if (canvas_plan_note(c, logical_box(c, int64_t(cx) - r, int64_t(cy) - r, 2 * int64_t(r) + 1,
                                        2 * int64_t(r) + 1)))
        return;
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

// Text is opaque when nothing drawn after it meets its box and what its box lies on is known:
// the page's background when nothing before it meets the box, else the last rectangle before it
// that meets the box, if it holds the box whole.
void settle_text(CanvasPlan* plan, int k, uint32_t page_color) {
    CanvasBox& t = plan->boxes[k];
    if (t.last_over != k) return;
    t.background = page_color;
    for (int j = k - 1; j >= 0; --j) {
        const CanvasBox& under = plan->boxes[j];
        if (!boxes_meet(under, t)) continue;
        if (!under.rect || !box_holds(under, t)) return;
        t.background = under.color;
        break;
    }
    t.opaque = true;
}

// Each box's last_over. Comparing every pair of boxes cost a tenth of a busy frame on the
// goggles' core, yet a frame's boxes mostly lie side by side: so the boxes are taken in the
// order of their tops, each compared only with those taken before it that reach below its top.
void find_last_over(CanvasPlan* plan) {
    const int n = plan->count;
    int by_top[CanvasPlan::MAX_BOXES];
    for (int k = 0; k < n; ++k) {
        plan->boxes[k].last_over = k;
        by_top[k] = k;
    }
    std::sort(by_top, by_top + n,
              [plan](int a, int b) { return plan->boxes[a].y0 < plan->boxes[b].y0; });
    int open[CanvasPlan::MAX_BOXES]; // taken, and reaching below the top of the one taken now
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const int k = by_top[i];
        const CanvasBox& b = plan->boxes[k];
        int kept = 0;
        for (int o = 0; o < m; ++o)
            if (plan->boxes[open[o]].y1 > b.y0) open[kept++] = open[o];
        m = kept;
        for (int o = 0; o < m; ++o) {
            const int j = open[o];
            if (!boxes_meet(plan->boxes[j], b)) continue;
            CanvasBox& first = plan->boxes[std::min(j, k)];
            first.last_over = std::max(first.last_over, std::max(j, k));
        }
        open[m++] = k;
    }
}

// A box of device pixels the background leaves out.
struct Hole {
    int x0, y0, x1, y1;
};

} // namespace

void canvas_plan_settle(CanvasPlan* plan, uint32_t page_color) {
    plan->noting = false;
    plan->next = 0;
    find_last_over(plan);
    for (int k = 0; k < plan->count; ++k) {
        CanvasBox& b = plan->boxes[k];
        b.opaque = false;
        if (plan->overflow || box_empty(b)) continue;
        if (b.rect)
            b.opaque = true;
        else if (b.composable)
            settle_text(plan, k, page_color);
    }
}

bool canvas_plan_note(Canvas* c, const CanvasBox& box) {
    CanvasPlan* plan = c->plan;
    if (!plan || !plan->noting) return false;
    if (plan->count == CanvasPlan::MAX_BOXES)
        plan->overflow = true;
    else
        plan->boxes[plan->count++] = box;
    return true;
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
    return logical_box(c, x, y, w, h);
}

void canvas_fill_around(Canvas* c, int x0, int y0, int x1, int y1, uint32_t color,
                        const CanvasPlan* plan, int from, int to) {
    if (!c || !c->pixels || x0 >= x1 || y0 >= y1) return;
    CanvasBox area{};
    area.x0 = x0, area.y0 = y0, area.x1 = x1, area.y1 = y1;
    // The holes: the opaque boxes from `from` to `to` that meet the area, clipped to it, and the
    // edges of the bands of rows between their tops and bottoms, which the same holes cross.
    Hole holes[CanvasPlan::MAX_BOXES];
    int edges[2 * CanvasPlan::MAX_BOXES + 2];
    int n = 0, e = 0;
    edges[e++] = y0;
    edges[e++] = y1;
    for (int k = from; plan && k < to && k < plan->count; ++k) {
        const CanvasBox& b = plan->boxes[k];
        if (!b.opaque || !boxes_meet(b, area)) continue;
        Hole h = {std::max(b.x0, x0), std::max(b.y0, y0), std::min(b.x1, x1), std::min(b.y1, y1)};
        if (h.x0 >= h.x1 || h.y0 >= h.y1) continue;
        holes[n++] = h;
        edges[e++] = h.y0;
        edges[e++] = h.y1;
    }
    std::sort(holes, holes + n, [](const Hole& a, const Hole& b) { return a.y0 < b.y0; });
    std::sort(edges, edges + e);
    e = static_cast<int>(std::unique(edges, edges + e) - edges);
    // Band by band from the top, the holes that cross it, left to right: those that end above
    // the band leave, those that start at it join in their place.
    Hole crossing[CanvasPlan::MAX_BOXES];
    int m = 0, next = 0;
    for (int i = 0; i + 1 < e; ++i) {
        const int top = edges[i], bottom = edges[i + 1];
        int kept = 0;
        for (int k = 0; k < m; ++k)
            if (crossing[k].y1 > top) crossing[kept++] = crossing[k];
        m = kept;
        for (; next < n && holes[next].y0 <= top; ++next) {
            int k = m++;
            for (; k > 0 && crossing[k - 1].x0 > holes[next].x0; --k) crossing[k] = crossing[k - 1];
            crossing[k] = holes[next];
        }
        // The columns of the band left between the holes.
        int x = x0;
        for (int k = 0; k < m; ++k) {
            if (crossing[k].x0 > x) fill_columns(c, x, crossing[k].x0, top, bottom, color);
            x = std::max(x, crossing[k].x1);
        }
        if (x < x1) fill_columns(c, x, x1, top, bottom, color);
    }
}

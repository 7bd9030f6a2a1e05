#pragma once
// The floors the drawing is measured against: plain 32-bit fills, kept out of line so nothing is
// folded into the caller, and the page fill as good as the goggles' core allows.
#include <cstddef>
#include <cstdint>

void floor_fill_words(uint32_t* p, size_t n, uint32_t color);
void floor_fill_rows(uint32_t* first, int stride, int width, int rows, uint32_t color);

// A run of words on one row of the page.
struct Span {
    uint32_t* first;
    int width;
};
// The same words as a primitive writes, in the same places: a plain fill of each run.
void floor_fill_spans(const Span* spans, size_t n, uint32_t color);

// Page fills on armv7-a with NEON (elsewhere the plain fill); p: 16-byte aligned, n: a multiple
// of 16 words. The NEON fill, the one a frame is measured against: 32 bytes a store, two stores
// and the loop's count and branch a turn, 4 instructions per 64 bytes.
void floor_fill_neon(uint32_t* p, size_t n, uint32_t color);
// The same stores, 32 of them a turn: 34 instructions per 1024 bytes.
void floor_fill_neon_1024(uint32_t* p, size_t n, uint32_t color);
// Stores of sixteen registers, 128 bytes each, eight a turn: 10 instructions per 1024 bytes, in
// about the cycles of the others; how few instructions a fill can take says little of its cost.
void floor_fill_vstm(uint32_t* p, size_t n, uint32_t color);

void floor_fill_rows_neon(uint32_t* first, int stride, int width, int rows, uint32_t color);

using PageFill = void (*)(uint32_t* p, size_t n, uint32_t color);
// `rows` rows of `width` words, `stride` words apart, each by `fill`.
void floor_fill_rows_with(PageFill fill, uint32_t* first, int stride, int width, int rows,
                          uint32_t color);

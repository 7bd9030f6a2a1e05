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

// The NEON fill: on armv7-a one register pair of the colour stored 32 bytes an instruction, 34
// instructions per 1024 bytes with the loop (elsewhere the plain fill). p: 16-byte aligned; n: a
// multiple of 16 words.
void floor_fill_neon(uint32_t* p, size_t n, uint32_t color);
void floor_fill_rows_neon(uint32_t* first, int stride, int width, int rows, uint32_t color);

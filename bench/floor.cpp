// A separate translation unit: the compiler sees a plain counted loop and nothing else.
#include "floor.h"

#include "display/store_count.h"

void floor_fill_words(uint32_t* p, size_t n, uint32_t color) {
    for (size_t i = 0; i < n; ++i) p[i] = color;
}

void floor_fill_rows(uint32_t* first, int stride, int width, int rows, uint32_t color) {
    for (int r = 0; r < rows; ++r, first += stride) floor_fill_words(first, size_t(width), color);
}

void floor_fill_spans(const Span* spans, size_t n, uint32_t color) {
    for (size_t k = 0; k < n; ++k) {
        // Copied out first: a store through the run's pointer could otherwise change the run.
        uint32_t* p = spans[k].first;
        int width = spans[k].width;
        for (int i = 0; i < width; ++i) p[i] = color;
    }
}

void floor_fill_neon(uint32_t* p, size_t n, uint32_t color) {
#if defined(__ARM_NEON)
    // GCC makes 16-byte stores of a plain loop, and glibc's memset on armhf none at all: the
    // loop is written out. q8 and q9 (d16-d19) hold the colour; the address steps itself.
    size_t blocks = n / 16;
    if (blocks == 0) return;
    stores_unseen(p, blocks * 64);
    asm volatile("vdup.32 q8, %[c]\n\t"
                 "vmov q9, q8\n"
                 "1:\n\t"
                 "vst1.32 {d16-d19}, [%[p]:128]!\n\t"
                 "vst1.32 {d16-d19}, [%[p]:128]!\n\t"
                 "subs %[b], %[b], #1\n\t"
                 "bne 1b"
                 : [p] "+r"(p), [b] "+r"(blocks)
                 : [c] "r"(color)
                 : "d16", "d17", "d18", "d19", "cc", "memory");
#else
    floor_fill_words(p, n, color);
#endif
}

void floor_fill_rows_neon(uint32_t* first, int stride, int width, int rows, uint32_t color) {
    for (int r = 0; r < rows; ++r, first += stride) floor_fill_neon(first, size_t(width), color);
}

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
    // loop is written out. q8 and q9 (d16-d19) hold the colour; the address steps itself. The
    // loop stores 1024 bytes a turn, so its count and branch add two instructions to 32 stores:
    // as few as the drawing's own widest strips pay (a turn of 64 bytes, two stores and the same
    // two, would be a floor the drawing beats). What is left, 64 bytes a turn.
    size_t turns = n / 256, blocks = n % 256 / 16;
    stores_unseen(p, (turns * 16 + blocks) * 64);
    // The stores are written out, not left to the assembler's .rept: GCC sizes an asm statement by
    // its lines, and branches placed around a statement it thinks short can fall out of range.
#define STORE32 "vst1.32 {d16-d19}, [%[p]:128]!\n\t"
#define STORE128 STORE32 STORE32 STORE32 STORE32
#define STORE1024 STORE128 STORE128 STORE128 STORE128 STORE128 STORE128 STORE128 STORE128
    if (turns)
        asm volatile("vdup.32 q8, %[c]\n\t"
                     "vmov q9, q8\n"
                     "1:\n\t" STORE1024 "subs %[t], %[t], #1\n\t"
                     "bne 1b"
                     : [p] "+r"(p), [t] "+r"(turns)
                     : [c] "r"(color)
                     : "d16", "d17", "d18", "d19", "cc", "memory");
#undef STORE1024
#undef STORE128
#undef STORE32
    if (blocks)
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

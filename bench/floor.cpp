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

#if defined(__ARM_NEON)
namespace {

// GCC makes 16-byte stores of a plain loop, and glibc's memset on armhf none at all: the fills are
// written out. The stores are spelled out, not left to the assembler's .rept: GCC sizes an asm
// statement by its lines, and branches placed around a statement it thinks short can fall out of
// range.
#define STORE32 "vst1.32 {d16-d19}, [%[p]:128]!\n\t"
#define STORE128 STORE32 STORE32 STORE32 STORE32
#define STORE1024 STORE128 STORE128 STORE128 STORE128 STORE128 STORE128 STORE128 STORE128

// Two 32-byte stores of q8 and q9 (d16-d19) and the loop's count and branch: 64 bytes a turn.
inline void fill_64_a_turn(uint32_t* p, size_t turns, uint32_t color) {
    if (turns)
        asm volatile("vdup.32 q8, %[c]\n\t"
                     "vmov q9, q8\n"
                     "1:\n\t" STORE32 STORE32 "subs %[t], %[t], #1\n\t"
                     "bne 1b"
                     : [p] "+r"(p), [t] "+r"(turns)
                     : [c] "r"(color)
                     : "d16", "d17", "d18", "d19", "cc", "memory");
}

// 32 of the same stores a turn, 1024 bytes: the count and branch add 2 instructions to 32.
uint32_t* fill_1024_a_turn(uint32_t* p, size_t turns, uint32_t color) {
    if (turns)
        asm volatile("vdup.32 q8, %[c]\n\t"
                     "vmov q9, q8\n"
                     "1:\n\t" STORE1024 "subs %[t], %[t], #1\n\t"
                     "bne 1b"
                     : [p] "+r"(p), [t] "+r"(turns)
                     : [c] "r"(color)
                     : "d16", "d17", "d18", "d19", "cc", "memory");
    return p;
}

// Eight stores of all sixteen registers d16-d31 a turn, 128 bytes each (the registers the calling
// convention lets a function overwrite): 10 instructions per 1024 bytes.
uint32_t* fill_vstm_1024_a_turn(uint32_t* p, size_t turns, uint32_t color) {
#define VSTM "vstmia %[p]!, {d16-d31}\n\t"
    if (turns)
        asm volatile("vdup.32 q8, %[c]\n\t"
                     "vmov q9, q8\n\t"
                     "vmov q10, q8\n\t"
                     "vmov q11, q8\n\t"
                     "vmov q12, q8\n\t"
                     "vmov q13, q8\n\t"
                     "vmov q14, q8\n\t"
                     "vmov q15, q8\n"
                     "1:\n\t" VSTM VSTM VSTM VSTM VSTM VSTM VSTM VSTM "subs %[t], %[t], #1\n\t"
                     "bne 1b"
                     : [p] "+r"(p), [t] "+r"(turns)
                     : [c] "r"(color)
                     : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26",
                       "d27", "d28", "d29", "d30", "d31", "cc", "memory");
#undef VSTM
    return p;
}

#undef STORE1024
#undef STORE128
#undef STORE32

// The run in turns of 1024 bytes by `turns`, the rest 64 bytes a turn.
void fill_in_kilobytes(uint32_t* (*turns)(uint32_t*, size_t, uint32_t), uint32_t* p, size_t n,
                       uint32_t color) {
    stores_unseen(p, n / 16 * 64);
    p = turns(p, n / 256, color);
    fill_64_a_turn(p, n % 256 / 16, color);
}

} // namespace
#endif

void floor_fill_neon(uint32_t* p, size_t n, uint32_t color) {
#if defined(__ARM_NEON)
    size_t turns = n / 16;
    if (turns == 0) return;
    stores_unseen(p, turns * 64);
    fill_64_a_turn(p, turns, color);
#else
    floor_fill_words(p, n, color);
#endif
}

void floor_fill_neon_1024(uint32_t* p, size_t n, uint32_t color) {
#if defined(__ARM_NEON)
    fill_in_kilobytes(fill_1024_a_turn, p, n, color);
#else
    floor_fill_words(p, n, color);
#endif
}

void floor_fill_vstm(uint32_t* p, size_t n, uint32_t color) {
#if defined(__ARM_NEON)
    fill_in_kilobytes(fill_vstm_1024_a_turn, p, n, color);
#else
    floor_fill_words(p, n, color);
#endif
}

void floor_fill_rows_neon(uint32_t* first, int stride, int width, int rows, uint32_t color) {
    for (int r = 0; r < rows; ++r, first += stride) floor_fill_neon(first, size_t(width), color);
}

void floor_fill_rows_with(PageFill fill, uint32_t* first, int stride, int width, int rows,
                          uint32_t color) {
    for (int r = 0; r < rows; ++r, first += stride) fill(first, size_t(width), color);
}

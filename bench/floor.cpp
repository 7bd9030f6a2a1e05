#include "bench.h"

// A separate translation unit: the compiler sees a plain counted loop and nothing else.
void floor_fill_words(uint32_t* p, size_t n, uint32_t color) {
    for (size_t i = 0; i < n; ++i) p[i] = color;
}

void floor_fill_rows(uint32_t* first, int stride, int width, int rows, uint32_t color) {
    for (int r = 0; r < rows; ++r, first += stride) floor_fill_words(first, size_t(width), color);
}

void floor_fill_page(int width, int height, uint32_t color) {
    if (width == PAGE_STRIDE)
        floor_fill_words(bench_page(), size_t(width) * size_t(height), color);
    else
        floor_fill_rows(bench_page(), PAGE_STRIDE, width, height, color);
}

void floor_fill_spans(const Span* spans, size_t n, uint32_t color) {
    for (size_t k = 0; k < n; ++k) {
        // Copied out first: a store through the run's pointer could otherwise change the run.
        uint32_t* p = spans[k].first;
        int width = spans[k].width;
        for (int i = 0; i < width; ++i) p[i] = color;
    }
}

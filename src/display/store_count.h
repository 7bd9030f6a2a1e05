#pragma once
#include <cstddef>
#include <cstdint>

// The bench's counting build (pelian-bench-arm-stores) compiles the drawing with every store the
// compiler emits reported to a counter. The stores it cannot see, those of hand-written vector
// loops, report themselves here: n bytes from p. Nothing in every other build.
#if defined(PELIAN_COUNT_STORES)
void stores_counted(const void* p, size_t n);
inline void stores_unseen(const void* p, size_t n) {
    stores_counted(p, n);
}
// The same for `rows` rows of n bytes from p, `stride` words apart.
inline void stores_unseen_rows(const uint32_t* p, std::ptrdiff_t stride, int rows, size_t n) {
    for (int r = 0; r < rows; ++r) stores_counted(p + r * stride, n);
}
#else
inline void stores_unseen(const void*, size_t) {}
inline void stores_unseen_rows(const uint32_t*, std::ptrdiff_t, int, size_t) {}
#endif

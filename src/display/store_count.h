#pragma once
#include <cstddef>

// The bench's counting build (pelian-bench-arm-stores) compiles the drawing with every store the
// compiler emits reported to a counter. The stores it cannot see, those of hand-written vector
// loops, report themselves here: n bytes from p. Nothing in every other build.
#if defined(PELIAN_COUNT_STORES)
void stores_counted(const void* p, size_t n);
inline void stores_unseen(const void* p, size_t n) {
    stores_counted(p, n);
}
#else
inline void stores_unseen(const void*, size_t) {}
#endif

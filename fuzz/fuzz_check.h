#pragma once
// Invariant checks shared by the fuzz targets. A broken invariant prints where and aborts, so
// libFuzzer keeps the input as a crash and the replay of a corpus fails as a test.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

/*
 * Folds the monotonic clock into one 32-bit count, unsigned so that its wrap is defined.
 */
#include "os/clock.h"

#include "os/os.h"

int32_t now_ms() {
    timespec ts{};
    os_clock_gettime(CLOCK_MONOTONIC, &ts);
    uint32_t ms =
        static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
    return static_cast<int32_t>(ms);
}

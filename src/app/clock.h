#pragma once
#include <cstdint>

// Monotonic milliseconds in wrapping 32-bit arithmetic. The value wraps after 24.8 days of
// uptime (to negative) and again after 49.7 days, so no timer may compare two readings
// directly: every timer takes ms_since() and compares that with its limit.
int32_t now_ms();

// later - earlier as a signed 32-bit difference, exact across the wrap (computed unsigned, so
// no signed overflow).
inline int32_t ms_since(int32_t later, int32_t earlier) {
    return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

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

// What an age reads once it has outgrown the 32-bit difference: older than anything shown.
constexpr int32_t MS_AGE_MAX = INT32_MAX;
// How long after now was read a stamp may have been taken and still count as taken at now.
constexpr int32_t MS_AGE_SLACK = 60000;

// The age of stamp at now, given the age this same stamp had when last taken (0 for a stamp
// just renewed). ms_since alone turns negative 2^31 ms after the stamp and comes back to small
// values 2^31 ms later, which would show a silent link as never heard of, or as fresh again.
// An age only grows, so one that reads less than it read before, or negative beyond the slack,
// has come round: it reads MS_AGE_MAX from then on; until then it is exact. This holds as long as
// the age is taken at least once every 2^31 ms less the slack (the loop takes it every pass). The
// slack is for a stamp taken just after now was read: that one is 0 ms old, not old.
inline int32_t ms_age(int32_t now, int32_t stamp, int32_t before) {
    int32_t age = ms_since(now, stamp);
    if (age < 0 && age >= -MS_AGE_SLACK) age = 0;
    if (before == MS_AGE_MAX || age < 0 || age < before) return MS_AGE_MAX;
    return age;
}

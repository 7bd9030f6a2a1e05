#pragma once
// The program's fixed periods. A leaf: the loop and the keys step act on them, the screens quote
// the exit hold.
#include <cstdint>

constexpr unsigned LOOP_SLEEP_US = 20000;
constexpr int FRAME_PERIOD_MS = 100;
constexpr int STATS_PERIOD_MS = 5000;

constexpr int32_t EXIT_HOLD_MS = 3000;
static_assert(EXIT_HOLD_MS % 1000 == 0, "the screens quote the hold in whole seconds");
constexpr int32_t RELEASE_TIMEOUT_MS = 250;

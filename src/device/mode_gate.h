#pragma once
#include <cstdint>

enum class GogglesMode : int32_t {
    MODE_UNDETERMINED = 0,
    MODE_NORMAL = 1,
    MODE_HDMI = 2,
    MODE_AV = 3,
};

constexpr int MODE_READINGS = 3;
constexpr unsigned MODE_RETRY_US = 600000;

GogglesMode mode_read(int32_t fd);
// 0 when the goggles report the required mode; -1 otherwise, after printing why.
int32_t mode_gate(GogglesMode required);

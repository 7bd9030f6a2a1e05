#pragma once
// The main loop's records: the frame statistics it publishes, which the diagnostics view reads,
// and its own timers.
#include <cstdint>

struct RenderStats {
    int32_t max_ms = -1; // longest frame since start; never reset
    uint32_t frames = 0; // frames of the current window, as of the last frame
    int32_t avg_ms = 0;  // average frame time of the current window, as of the last frame
};

// Private to the loop.
struct LoopState {
    int32_t last_frame_ms = 0;
    int32_t window_start_ms = 0;
    uint32_t window_frames = 0;
    int32_t window_sum_ms = 0;
    int32_t window_max_ms = -1;
    int32_t last_bind_attempt_ms = 0;
};

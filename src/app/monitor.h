#pragma once
#include "pelian/version.h"

#include <cstdint>

constexpr unsigned LOOP_SLEEP_US = 20000;
constexpr int FRAME_PERIOD_MS = 100;
constexpr int STATS_PERIOD_MS = 5000;
constexpr char PROGRAM_VERSION[] = PELIAN_VERSION;

// Frame-time statistics the diagnostics view reads.
struct RenderStats {
    int32_t max_ms = -1; // longest frame since start; never reset
    uint32_t frames = 0; // frames of the current window, as of the last frame
    int32_t avg_ms = 0;  // average frame time of the current window, as of the last frame
};

// The loop's own timers, private to it.
struct LoopState {
    int32_t last_frame_ms = 0;
    int32_t window_start_ms = 0;
    uint32_t window_frames = 0;
    int32_t window_sum_ms = 0;
    int32_t window_max_ms = -1;
    int32_t last_bind_attempt_ms = 0;
};

struct Program; // app/program.h

// Start-up: 0 when the loop may run, else the exit status (2 mode refused, 1 no framebuffer).
// From its success on, a stop signal (os/stop_signals.h) ends this program through orderly_exit,
// and a write that raises SIGPIPE or SIGXFSZ fails instead.
int monitor_start(Program* p);
// One pass of the loop, ending with its 20 ms sleep. Ends the process through orderly_exit when
// the exit hold completes or the pans keep failing.
void loop_pass(Program* p);
// The program: start-up, then the loop for ever. Returns only a start-up refusal.
int monitor_main(Program* p);

// Buzzer off, the goggles' page back on screen, exit status 0. Safe in the stop-signal handler.
[[noreturn]] void orderly_exit(Program* p);
void on_stop_signal(int signo);

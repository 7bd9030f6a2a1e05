#pragma once
#include "app/program.h"

// Exit status of a start refused because another monitor runs on the same goggles (75, "try
// again later": once that one ends, this one can start).
constexpr int EXIT_ALREADY_RUNNING = 75;

// Start-up: 0 when the loop may run, else the exit status (2 mode refused, EXIT_ALREADY_RUNNING
// another monitor holds the goggles, 1 no framebuffer).
// From its success on, a stop signal (os/stop_signals.h) ends this program through orderly_exit,
// and a write that raises SIGPIPE or SIGXFSZ fails instead.
int monitor_start(Program* p);
// Closes what start-up and the loop opened: both links' sockets, the framebuffer's and the lock's
// descriptors. The goggles' program never calls it (its process ends through orderly_exit, which
// leaves all of them to the kernel); a test that runs the program in its own process does, so
// that nothing of one run reaches the next. The page on screen and the mappings are left as they
// are.
void monitor_close(Program* p);
// What a pass says of the loop: go on, or stop, and why.
enum class PassOutcome {
    GoOn,
    ExitHold,  // PLAY was held for EXIT_HOLD_MS, and the final beep has played
    PanGiveUp, // the frame pans kept failing (fb_flip gave up, and said so)
};

// One pass of the loop at now, the clock as the pass begins. A pass that goes on ends with its
// 20 ms sleep; one that stops returns at once, before anything else of the pass.
PassOutcome loop_pass(Program* p, int32_t now);
// The program: start-up, then the loop until a pass says stop, then the orderly exit. Returns
// only a start-up refusal.
int monitor_main(Program* p);

// Buzzer off and the goggles' page back on screen: the orderly exit short of ending the
// process. Safe in the stop-signal handler.
void orderly_stop(Program* p);
// orderly_stop, then exit status 0. Called by monitor_main and the stop-signal handler only.
[[noreturn]] void orderly_exit(Program* p);
void on_stop_signal(int signo);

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
// One pass of the loop, ending with its 20 ms sleep. Ends the process through orderly_exit when
// the exit hold completes or the pans keep failing.
void loop_pass(Program* p);
// The program: start-up, then the loop for ever. Returns only a start-up refusal.
int monitor_main(Program* p);

// Buzzer off, the goggles' page back on screen, exit status 0. Safe in the stop-signal handler.
[[noreturn]] void orderly_exit(Program* p);
void on_stop_signal(int signo);

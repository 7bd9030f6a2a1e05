#pragma once
// The screens the benchmarks draw, shared by the timed bench and the counting programs for the
// goggles' core (bench/arm/): each screen a list of view states that a run cycles through, one
// per frame, and the program's records as the diagnostics read them.
#include "app/program.h"

#include <vector>

// Screens cycle through this many states, one per frame, so every value keeps moving.
constexpr int BENCH_STATES = 64;

std::vector<ViewState> bench_waiting_states();
std::vector<ViewState> bench_rc_states();
std::vector<ViewState> bench_gamepad_states();
std::vector<ViewState> bench_diagnostics_states();

// The program's records with every link counter set, for a width x height display.
Program bench_link_records(int width, int height);

struct BenchScreen {
    const char* what;
    std::vector<ViewState> (*states)();
    bool busy;      // RC and gamepad: the busiest screens
    bool diag_view; // drawn as the diagnostics view
};
constexpr BenchScreen BENCH_SCREENS[] = {{"waiting", bench_waiting_states, false, false},
                                         {"rc", bench_rc_states, true, false},
                                         {"gamepad", bench_gamepad_states, true, false},
                                         {"diagnostics", bench_diagnostics_states, false, true}};

/*
 * Refuses to open a window, so the simulator runs without one.
 */
#include "sim/window.h"

#include <cstdio>

bool sim_window_open(const EmuGoggles&, int, int, bool) {
    std::fprintf(stderr, "sim: built without SDL2 - no window, running headless\n");
    return false;
}

void sim_window_update(EmuGoggles*) {}

#pragma once
#include <cstdint>

// Every record the program keeps back to its initial state, the emulated goggles to their
// defaults, and the virtual clock at start_ms (the key script's origin with it). Descriptors the
// program opened are not closed: each test case runs in a process of its own.
void program_reset(int64_t start_ms);

// Closes the program's two sockets (so the next run can bind the same ports) and gives the stop
// signals back their default action.
void program_release();

#pragma once

// Moves the calling process into a private network namespace with loopback up, so that tests
// can bind the program's fixed ports without colliding with each other or the machine.
// Returns true when the process now has its own namespace.
bool test_enter_private_netns();

// Brings up an extra loopback address such as 127.0.0.2 (all of 127/8 answers on lo anyway;
// this exists for readability at call sites and always returns true on Linux).
bool test_netns_ready();

#pragma once

// Moves the calling process into a private network namespace with loopback up, so that tests
// can bind the program's fixed ports without colliding with each other or the machine.
// Returns true when the process now has its own namespace.
bool test_enter_private_netns();

// Moves the calling process into another new namespace with loopback up, even if it already
// has a private one: no socket an earlier test left open, and no setting it made, reaches into
// it (sockets opened before keep their old namespace). False when it could not be made (not
// root).
bool test_enter_new_netns();

// Whether the process is in a private namespace of its own, as test_enter_private_netns or
// test_enter_new_netns left it.
bool test_netns_ready();

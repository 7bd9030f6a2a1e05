#pragma once
// The program's own way out, os_exit, ends the process it runs in. A test that must see it
// happen (the stop-signal handler, monitor_main) runs it in a forked child and looks at the
// child's end from outside.
#include "emu/emu.h"

#include <functional>
#include <string>

// How a forked child ended.
struct ChildExit {
    int status = -1;  // its exit status; -1 when it did not exit (a signal ended it)
    std::string said; // what at_exit returned as os_exit ran, before the process ended
};

// Runs body in a forked child of this process, with the emulated goggles as they stand (the
// child's copy of them). When the child reaches os_exit, at_exit is asked what to say of the
// goggles at that moment. A body that
// returns instead ends the child with status 97 and says nothing.
ChildExit run_to_exit_in_child(EmuGoggles* goggles, const std::function<void()>& body,
                               const std::function<std::string()>& at_exit);

#pragma once
// The scenarios of the real-kernel stage: the unmodified goggles build in the test machine, one
// module load each, judged from the host.
#include "machine.h"

#include <string>
#include <vector>

struct Paths {
    std::string out;        // build/vm: one folder per scenario in it
    std::string references; // tests/reference
    std::string sim;        // the host's pelian-sim and pelian-broker, for screens that move
    std::string broker;
};

class Run;

struct Scenario {
    const char* name;
    const char* module_params; // for insmod: the goggles this scenario stands on
    int width, height;         // the display's size (module_params says it to the module)
    int pages;                 // the framebuffer memory in pages of 1080 lines (the same)
    void (*play)(Run&);
    // What it checks, in a line: --list gives it (scripts/vm reads it from here too).
    const char* what = nullptr;
};

const std::vector<Scenario>& scenarios();

// Plays one scenario on the booted machine; its reasons for failing, none when it passed. Its
// files go to <paths.out>/<name>/.
std::vector<std::string> run_scenario(Machine& m, const Paths& paths, const Scenario& s);

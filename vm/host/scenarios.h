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

// The goggles' display: its size, and its framebuffer memory in pages of 1080 lines.
struct Display {
    int width = 1920;
    int height = 1080;
    int pages = 3;
};

struct Scenario {
    const char* name;
    Display display;     // the module is loaded with it
    const char* goggles; // the module's other parameters: the rest of what the goggles are
    void (*play)(Run&);
    // What it checks, in a line: --list gives it (scripts/vm reads it from here too).
    const char* what = nullptr;
};

const std::vector<Scenario>& scenarios();
// The scenario's parameters for insmod: its display, then the rest ("xres=1920 yres=1080
// pages=3 mode=hdmi").
std::string module_params(const Scenario& s);

// Plays one scenario on the booted machine; its reasons for failing, none when it passed. Its
// files go to <paths.out>/<name>/.
std::vector<std::string> run_scenario(Machine& m, const Paths& paths, const Scenario& s);

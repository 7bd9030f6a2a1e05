// pelian-vm: the host side of the real-kernel stage (scripts/vm). Boots the test machine once,
// plays the scenarios on it, prints one line per scenario and "N passed, M failed".
#include "machine.h"
#include "scenarios.h"

#include "testkit/netns.h"
#include "tools/common/tool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char USAGE[] =
    "usage: pelian-vm --kernel VMLINUZ --initrd CPIO.GZ --out DIR --references DIR "
    "--sim PELIAN-SIM --broker PELIAN-BROKER [SCENARIO...] | --list";

constexpr int BOOT_MS = 180000; // TCG on a loaded host; the boot takes about 10 s on a calm one

struct VmOptions {
    MachineConfig config;
    Paths paths;
    std::vector<const Scenario*> chosen; // all of them when none is named
    bool list = false;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One argument: an option of the tools' kind ("--out DIR" or "--out=DIR"), or a scenario's name.
void parse_argument(ToolArgs& args, VmOptions* o) {
    const char* arg = args.argv[args.i];
    if (arg[0] != '-') {
        for (const Scenario& s : scenarios())
            if (std::strcmp(arg, s.name) == 0) return o->chosen.push_back(&s);
        args.fail("no scenario %s (--list names them)", arg);
    } else if (args.is("--list")) {
        o->list = args.flag();
    } else if (args.is("--kernel")) {
        o->config.kernel = args.text();
    } else if (args.is("--initrd")) {
        o->config.initrd = args.text();
    } else if (args.is("--out")) {
        o->paths.out = args.text();
    } else if (args.is("--references")) {
        o->paths.references = args.text();
    } else if (args.is("--sim")) {
        o->paths.sim = args.text();
    } else if (args.is("--broker")) {
        o->paths.broker = args.text();
    } else {
        args.unknown();
    }
}

VmOptions parse_options(int argc, char** argv) {
    VmOptions o;
    ToolArgs args{argc, argv};
    while (args.next()) parse_argument(args, &o);
    if (!args.ok()) tool_usage_exit("pelian-vm", USAGE, args.error.c_str());
    if (o.list) return o;
    if (o.config.kernel.empty() || o.config.initrd.empty() || o.paths.out.empty() ||
        o.paths.references.empty() || o.paths.sim.empty() || o.paths.broker.empty())
        tool_usage_exit("pelian-vm", USAGE,
                        "--kernel, --initrd, --out, --references, --sim and --broker are needed");
    if (o.chosen.empty())
        for (const Scenario& s : scenarios()) o.chosen.push_back(&s);
    return o;
}

// One scenario on the booted machine, and its line; whether it passed.
bool play(Machine& machine, const Paths& paths, const Scenario& s) {
    const auto ts = std::chrono::steady_clock::now();
    std::vector<std::string> failures = run_scenario(machine, paths, s);
    if (failures.empty()) {
        std::printf("%-24s pass   (%.1f s)\n", s.name, seconds_since(ts));
    } else {
        std::string more;
        if (failures.size() > 1) more = " (+" + std::to_string(failures.size() - 1) + " more)";
        std::printf("%-24s FAIL   (%.1f s) %s%s\n", s.name, seconds_since(ts), failures[0].c_str(),
                    more.c_str());
    }
    std::fflush(stdout);
    return failures.empty();
}

} // namespace

int main(int argc, char** argv) {
    VmOptions o = parse_options(argc, argv);
    if (o.list) {
        for (const Scenario& s : scenarios()) std::printf("%s\n", s.name);
        return 0;
    }
    // pelian-sim and pelian-broker on the host use the program's fixed ports: in a network of
    // their own when this process may make one.
    if (!test_enter_new_netns())
        std::fprintf(stderr, "vm: no private network namespace (not root?): the host's "
                             "pelian-sim shares the machine's ports\n");
    // A reference is rewritten only on purpose, by the reference tests.
    unsetenv("PELIAN_UPDATE_REFERENCES");

    std::filesystem::create_directories(o.paths.out);
    o.config.console_log = o.paths.out + "/console.log";
    o.config.qemu_log = o.paths.out + "/qemu.log";
    const auto t0 = std::chrono::steady_clock::now();
    Machine machine;
    std::string why;
    if (!machine.boot(o.config, BOOT_MS, &why)) {
        std::printf("vm: the machine did not boot: %s\n", why.c_str());
        std::printf("0 passed, %zu failed\n", o.chosen.size());
        return 1;
    }
    std::fprintf(stderr, "vm: booted in %.1f s\n", machine.boot_ms() / 1000);

    int passed = 0, failed = 0;
    for (const Scenario* s : o.chosen) (play(machine, o.paths, *s) ? passed : failed)++;
    machine.shutdown();
    std::fprintf(stderr,
                 "vm: %.1f s from qemu's start to the last scenario's end; results in %s/\n",
                 seconds_since(t0), o.paths.out.c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}

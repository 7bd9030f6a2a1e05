// pelian-vm: the host side of the real-kernel stage (scripts/vm). Boots the test machine once,
// plays the scenarios on it, prints one line per scenario and "N passed, M failed".
#include "machine.h"
#include "netns.h"
#include "scenarios.h"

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

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int usage(const std::string& why) {
    std::fprintf(stderr, "pelian-vm: %s\n%s\n", why.c_str(), USAGE);
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    MachineConfig config;
    Paths paths;
    std::vector<const Scenario*> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        if (a == "--list") {
            for (const Scenario& s : scenarios())
                std::printf("%-24s %s\n", s.name, s.what ? s.what : "(no description)");
            return 0;
        } else if (a == "--kernel") {
            if (!value(&config.kernel)) return usage("--kernel needs a value");
        } else if (a == "--initrd") {
            if (!value(&config.initrd)) return usage("--initrd needs a value");
        } else if (a == "--out") {
            if (!value(&paths.out)) return usage("--out needs a value");
        } else if (a == "--references") {
            if (!value(&paths.references)) return usage("--references needs a value");
        } else if (a == "--sim") {
            if (!value(&paths.sim)) return usage("--sim needs a value");
        } else if (a == "--broker") {
            if (!value(&paths.broker)) return usage("--broker needs a value");
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            const Scenario* found = nullptr;
            for (const Scenario& s : scenarios())
                if (a == s.name) found = &s;
            if (!found) return usage("no scenario " + a + " (--list names them)");
            chosen.push_back(found);
        }
    }
    if (config.kernel.empty() || config.initrd.empty() || paths.out.empty() ||
        paths.references.empty() || paths.sim.empty() || paths.broker.empty())
        return usage("--kernel, --initrd, --out, --references, --sim and --broker are needed");
    if (chosen.empty())
        for (const Scenario& s : scenarios()) chosen.push_back(&s);

    // pelian-sim and pelian-broker on the host use the program's fixed ports: in a network of
    // their own when this process may make one.
    if (!test_enter_new_netns())
        std::fprintf(stderr, "vm: no private network namespace (not root?): the host's "
                             "pelian-sim shares the machine's ports\n");
    // A reference is rewritten only on purpose, by the reference tests.
    unsetenv("PELIAN_UPDATE_REFERENCES");

    std::filesystem::create_directories(paths.out);
    config.console_log = paths.out + "/console.log";
    config.qemu_log = paths.out + "/qemu.log";
    const auto t0 = std::chrono::steady_clock::now();
    Machine machine;
    std::string why;
    if (!machine.boot(config, BOOT_MS, &why)) {
        std::printf("vm: the machine did not boot: %s\n", why.c_str());
        std::printf("0 passed, %zu failed\n", chosen.size());
        return 1;
    }
    std::fprintf(stderr, "vm: booted in %.1f s\n", machine.boot_ms() / 1000);

    int passed = 0, failed = 0;
    for (const Scenario* s : chosen) {
        const auto ts = std::chrono::steady_clock::now();
        std::vector<std::string> failures = run_scenario(machine, paths, *s);
        if (failures.empty()) {
            ++passed;
            std::printf("%-24s pass   (%.1f s)\n", s->name, seconds_since(ts));
        } else {
            ++failed;
            std::printf("%-24s FAIL   (%.1f s) %s%s\n", s->name, seconds_since(ts),
                        failures[0].c_str(),
                        failures.size() > 1
                            ? (" (+" + std::to_string(failures.size() - 1) + " more)").c_str()
                            : "");
        }
        std::fflush(stdout);
    }
    machine.shutdown();
    std::fprintf(stderr,
                 "vm: %.1f s from qemu's start to the last scenario's end; results in %s/\n",
                 seconds_since(t0), paths.out.c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}

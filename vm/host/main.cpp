// pelian-vm: the host side of the real-kernel stage (scripts/vm). Boots the test machine once and
// plays the scenarios on it as a parameterised GoogleTest suite over that one machine
// (Vm/Stage.Plays/NAME: --gtest_filter, --gtest_output and the rest work as for every test
// program). It prints one line per scenario and "N passed, M failed".
#include "machine.h"
#include "scenarios.h"

#include "testkit/netns.h"
#include "tools/common/tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

// A scenario in GoogleTest's lists and messages: its name.
void PrintTo(const Scenario* s, std::ostream* os) {
    *os << s->name;
}

namespace {

const char USAGE[] =
    "usage: pelian-vm --kernel VMLINUZ --initrd CPIO.GZ --out DIR --references DIR "
    "--sim PELIAN-SIM --broker PELIAN-BROKER [SCENARIO...] [--gtest_...] | --list";

constexpr int BOOT_MS = 180000; // TCG on a loaded host; the boot takes about 10 s on a calm one

struct VmOptions {
    MachineConfig config;
    Paths paths;
    std::vector<const Scenario*> chosen; // none: all of them
    bool list = false;
};

// What the suite plays on: the booted machine, where the files go, and the scenario now playing.
struct OnStage {
    Machine* machine = nullptr;
    const Paths* paths = nullptr;
    const Scenario* playing = nullptr;
};
OnStage on_stage;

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

// GoogleTest's own options are taken out first; the rest are the stage's.
VmOptions parse_options(int argc, char** argv) {
    VmOptions o;
    ToolArgs args{argc, argv};
    while (args.next()) parse_argument(args, &o);
    if (!args.ok()) tool_usage_exit("pelian-vm", USAGE, args.error.c_str());
    if (o.list || GTEST_FLAG_GET(list_tests)) return o;
    if (o.config.kernel.empty() || o.config.initrd.empty() || o.paths.out.empty() ||
        o.paths.references.empty() || o.paths.sim.empty() || o.paths.broker.empty())
        tool_usage_exit("pelian-vm", USAGE,
                        "--kernel, --initrd, --out, --references, --sim and --broker are needed");
    return o;
}

// A test's name for a scenario: its own, with '_' for '-'.
std::string test_name(const char* scenario) {
    std::string name = scenario;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The scenarios named on the command line, added to whatever --gtest_filter already chose.
void choose(const std::vector<const Scenario*>& chosen) {
    if (chosen.empty()) return;
    std::string filter;
    for (const Scenario* s : chosen)
        filter += (filter.empty() ? "" : ":") + std::string("Vm/Stage.Plays/") + test_name(s->name);
    const std::string given = GTEST_FLAG_GET(filter);
    GTEST_FLAG_SET(filter, given == "*" ? filter : given + ":" + filter);
}

std::vector<const Scenario*> every_scenario() {
    std::vector<const Scenario*> all;
    for (const Scenario& s : scenarios()) all.push_back(&s);
    return all;
}

// The stage's report in place of GoogleTest's: a line per scenario with the first of its
// failures, then the count.
class StageReport : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { start_ = clock::now(); }
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
        if (r.failed()) failures_.push_back(r.message());
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const char* name = on_stage.playing ? on_stage.playing->name : info.name();
        if (failures_.empty()) {
            ++passed_;
            std::printf("%-24s pass   (%.1f s)\n", name, seconds_since(start_));
        } else {
            ++failed_;
            std::string more;
            if (failures_.size() > 1)
                more = " (+" + std::to_string(failures_.size() - 1) + " more)";
            std::printf("%-24s FAIL   (%.1f s) %s%s\n", name, seconds_since(start_),
                        failures_[0].c_str(), more.c_str());
        }
        failures_.clear();
        on_stage.playing = nullptr;
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        std::printf("%d passed, %d failed\n", passed_, failed_);
    }
    using clock = std::chrono::steady_clock;
    clock::time_point start_;
    std::vector<std::string> failures_;
    int passed_ = 0, failed_ = 0;
};

// The machine booted, or why not in the stage's own two lines.
bool boot(Machine* machine, VmOptions* o) {
    std::filesystem::create_directories(o->paths.out);
    o->config.console_log = o->paths.out + "/console.log";
    o->config.qemu_log = o->paths.out + "/qemu.log";
    std::string why;
    if (!machine->boot(o->config, BOOT_MS, &why)) {
        std::printf("vm: the machine did not boot: %s\n", why.c_str());
        std::printf("0 passed, %zu failed\n",
                    o->chosen.empty() ? scenarios().size() : o->chosen.size());
        return false;
    }
    std::fprintf(stderr, "vm: booted in %.1f s\n", machine->boot_ms() / 1000);
    return true;
}

// One scenario on the one machine: each of its reasons for failing is a failure of the test.
class Stage : public ::testing::TestWithParam<const Scenario*> {};

TEST_P(Stage, Plays) {
    on_stage.playing = GetParam();
    for (const std::string& failure : run_scenario(*on_stage.machine, *on_stage.paths, *GetParam()))
        ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Vm, Stage, ::testing::ValuesIn(every_scenario()),
                         [](const ::testing::TestParamInfo<const Scenario*>& info) {
                             return test_name(info.param->name);
                         });

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    VmOptions o = parse_options(argc, argv);
    if (o.list) {
        for (const Scenario& s : scenarios())
            std::printf("%-24s %s\n", s.name, s.what ? s.what : "(no description)");
        return 0;
    }
    choose(o.chosen);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS(); // names them, plays nothing
    // pelian-sim and pelian-broker on the host use the program's fixed ports: in a network of
    // their own when this process may make one.
    if (!test_enter_new_netns())
        std::fprintf(stderr, "vm: no private network namespace (not root?): the host's "
                             "pelian-sim shares the machine's ports\n");
    // A reference is rewritten only on purpose, by the reference tests.
    unsetenv("PELIAN_UPDATE_REFERENCES");

    const auto t0 = std::chrono::steady_clock::now();
    Machine machine;
    if (!boot(&machine, &o)) return 1;
    on_stage = {&machine, &o.paths, nullptr};
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new StageReport);
    const int status = RUN_ALL_TESTS();
    machine.shutdown();
    std::fprintf(stderr,
                 "vm: %.1f s from qemu's start to the last scenario's end; results in %s/\n",
                 seconds_since(t0), o.paths.out.c_str());
    return status;
}

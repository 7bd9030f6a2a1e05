// 200 runs of the simulator ended at chosen moments (during start-up, while drawing and
// panning, while the hold tone changes, and during the final beep) by a signal that would end
// the process: SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, the timer signals, SIGIO,
// SIGPWR, SIGSTKFLT, SIGXCPU or a real-time signal. Some runs get SIGPIPE or SIGXFSZ first, which
// must end nothing.
//
// Every run must end at once: with status 0 through the orderly exit, or killed by the signal
// itself when it came before the program had installed its handler (nothing touched yet
// beyond the mode check and the framebuffer take-over). After an orderly exit the goggles'
// page is intact and back on screen whenever a frame pan had succeeded; otherwise the display
// stays where it started and no pan was ever asked for, even when the signal came during a
// first pan that failed. The buzzer's last writes are duty 0, then enable 0.
//
// Most runs are on the virtual clock. How far a run has got when a signal arrives must not
// depend on how busy the machine is, so those runs stop themselves (--pause-at) at a random
// moment of the program's own time; the test then resumes the run and signals it a random
// fraction of a millisecond later, somewhere in the passes that follow. The final beep lasts
// 100 ms that the virtual clock passes in one sleep: its runs pause inside it and are signalled
// before they resume, so the beep is certain to be sounding. A reference run, first, tells when
// the beep starts. A few runs are in real time, signalled wherever the real clock puts them.
#include "emu/emu.h"
#include "sim_process.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int RUNS = 200;
constexpr int REAL_TIME_RUNS = 16;
constexpr int BEEP_RUNS = 8;
constexpr int PARALLEL = 8;
// A view toggle, then a hold whose tone rises for 3 s until the exit and its beep.
constexpr const char* VIRTUAL_KEYS = "middle@300-400,play@2500-20000";

// Every signal that ends the program through its orderly exit, those of the C library's real-time
// range at both ends and in between.
std::vector<int> stop_signals() {
    return {SIGTERM, SIGINT, SIGHUP, SIGQUIT,   SIGUSR1, SIGUSR2,  SIGALRM,      SIGVTALRM,
            SIGPROF, SIGIO,  SIGPWR, SIGSTKFLT, SIGXCPU, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
}

struct Plan {
    int index;
    bool real_time;
    int signo;
    int ignored_first = 0; // SIGPIPE or SIGXFSZ right before it, or 0
    bool early; // the delay counts from the start of the process, else from the take-over
    int delay_ms;
    int64_t pause_at = -1;      // program time (ms) at which the run stops itself, or -1
    bool signal_paused = false; // signal before resuming, else a moment after
    int resume_delay_us = 0;
    int start_yoffset;
    int virtual_height;
    int fail_pans;
    std::vector<std::string> args;
};

struct Phases {
    int killed_before_handler = 0;
    int before_first_pan = 0;
    int while_first_pans_fail = 0; // of those, after one or more failed frame pans
    int drawing = 0;
    int hold_tone = 0;
    int final_beep = 0;
    int gesture_exit = 0; // the signal came after the program had left by the exit gesture
    int cut_trace_lines = 0;
    std::map<int, int> orderly; // orderly exits by signal
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// What the trace says about one run's buzzer and pans; the time stamp starts each line.
struct TraceFacts {
    std::vector<std::string> pwm; // "<file> <text>" of each PWM write, in order
    std::string last_pan;         // the last FBIOPAN_DISPLAY line, time stripped
    int pan_requests = 0;         // FBIOPAN_DISPLAY lines
    bool frame_pan_ok = false;    // a pan to 1080 or 2160 succeeded
    bool beep_started = false;    // the 1700 Hz period was written
    int silences_after_beep = 0;  // "duty_cycle 0" writes after the beep's enable
    int cut_lines = 0;            // lines another line began inside of
};

// A signal that lands while the simulator is writing a trace line makes the handler's own
// lines start in the middle of it ("...pwm7/duty_cyc101160 pwm .../duty_cycle 0"): the trace
// stream is the simulator's debugging aid, not the program's. Keep the last event that starts
// in a line.
std::string last_event(const std::string& line) {
    static const std::regex event(R"(^[0-9]+ (pwm|fb|adc|i2c|open) )");
    for (size_t j = line.size(); j-- > 0;) {
        if (!std::isdigit(static_cast<unsigned char>(line[j]))) continue;
        if (j > 0 && std::isdigit(static_cast<unsigned char>(line[j - 1]))) continue;
        if (std::regex_search(line.begin() + static_cast<long>(j), line.end(), event))
            return line.substr(j);
    }
    return line;
}

TraceFacts read_trace(const std::string& text) {
    TraceFacts f;
    bool in_beep = false;
    for (const std::string& whole : lines_of(text)) {
        std::string line = last_event(whole);
        if (line != whole) ++f.cut_lines;
        size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        std::string ev = line.substr(sp + 1);
        if (ev.rfind("pwm /sys/class/pwm/pwmchip0/", 0) == 0) {
            std::string rest = ev.substr(std::strlen("pwm /sys/class/pwm/pwmchip0/"));
            if (rest.rfind("pwm7/", 0) == 0) rest = rest.substr(5);
            // A write of the value in force succeeds without reaching the chip, as any other.
            const std::string unchanged = " (unchanged)";
            if (rest.size() > unchanged.size() &&
                rest.compare(rest.size() - unchanged.size(), unchanged.size(), unchanged) == 0)
                rest.resize(rest.size() - unchanged.size());
            // A period's pitch, beside it for the reader, is no part of what was written.
            if (rest.rfind("period ", 0) == 0 && rest.back() == ')') rest.resize(rest.rfind(" ("));
            f.pwm.push_back(rest);
            if (rest == "period 588235") {
                f.beep_started = true;
                in_beep = true;
            } else if (in_beep && rest == "duty_cycle 0") {
                ++f.silences_after_beep;
            }
        } else if (ev.rfind("fb FBIOPAN_DISPLAY", 0) == 0) {
            f.last_pan = ev;
            ++f.pan_requests;
            if ((contains(ev, "yoffset=1080 -> 0") || contains(ev, "yoffset=2160 -> 0")))
                f.frame_pan_ok = true;
        }
    }
    return f;
}

struct Summary {
    bool found = false;
    int exit = -1, yoffset = -1, pans_ok = -1, pans_failed = -1;
    char gui[16] = {}, buzzer[8] = {};
};

Summary read_summary(const std::string& err) {
    Summary s;
    size_t at = err.rfind("sim: exit=");
    if (at == std::string::npos) return s;
    s.found =
        std::sscanf(err.c_str() + at, "sim: exit=%d yoffset=%d pans=%d/%d gui-page=%15s buzzer=%7s",
                    &s.exit, &s.yoffset, &s.pans_ok, &s.pans_failed, s.gui, s.buzzer) == 6;
    return s;
}

class SignalStorm : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (!HasFailure())
            remove_dir(dir_);
        else
            std::printf("signal storm: outputs kept in %s\n", dir_.c_str());
    }

    Plan plan(int index, std::mt19937& rng, int64_t beep_ms) {
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        Plan p{};
        p.index = index;
        p.real_time = index % (RUNS / REAL_TIME_RUNS) == 0;
        const std::vector<int> stop = stop_signals();
        p.signo = stop[static_cast<size_t>(pick(0, static_cast<int>(stop.size()) - 1))];
        const int yoffsets[] = {0, 1080, 2160};
        p.start_yoffset = yoffsets[pick(0, 2)];
        // Only a virtual screen of three pages can show the page at 2160; the others start on
        // either.
        p.virtual_height = p.start_yoffset == 2160 || pick(0, 1) ? 3240 : 2160;
        const int fails[] = {0, 0, 0, 3, 12};
        p.fail_pans = fails[pick(0, 4)];
        std::string trace = dir_ + "/run" + std::to_string(index) + ".trace";
        p.args = {"--trace",          trace,
                  "--virtual-height", std::to_string(p.virtual_height),
                  "--start-yoffset",  std::to_string(p.start_yoffset),
                  "--fail-pans",      std::to_string(p.fail_pans)};
        if (p.real_time) {
            // PLAY from the start: the exit fires about 3000 ms in, then beeps for 100 ms.
            p.args.insert(p.args.end(), {"--keys", "play@0-20000"});
            p.delay_ms = pick(2900, 3150);
            return p;
        }
        p.args.insert(p.args.end(), {"--virtual-time", "--keys", VIRTUAL_KEYS});
        if (index % (RUNS / BEEP_RUNS) == 1) {
            // The first sleep to end after this is the beep's own.
            p.pause_at = beep_ms + 50;
            p.signal_paused = true;
        } else if (pick(0, 7) == 0) {
            // During start-up, counted in real time from the start of the process.
            p.early = true;
            p.delay_ms = pick(0, 150);
        } else {
            p.pause_at = pick(0, static_cast<int>(beep_ms) + 100);
            p.resume_delay_us = pick(0, 1000);
        }
        if (p.pause_at >= 0) {
            p.args.insert(p.args.end(), {"--pause-at", std::to_string(p.pause_at)});
            // A run that pauses has its handler installed: nothing may end it but the stop.
            if (pick(0, 3) == 0) p.ignored_first = pick(0, 1) ? SIGPIPE : SIGXFSZ;
        }
        return p;
    }

    // When the final beep starts on the virtual clock, from a run left to end by the gesture.
    int64_t beep_start_ms() {
        std::string trace = dir_ + "/reference.trace";
        SimProcess sim({"--virtual-time", "--keys", VIRTUAL_KEYS, "--trace", trace}, dir_,
                       "reference");
        if (!sim.wait(120000)) return -1;
        for (const std::string& line : lines_of(read_text(trace)))
            if (contains(line, "pwm7/period 588235"))
                return std::strtoll(line.c_str(), nullptr, 10); // ms since the start
        return -1;
    }

    void check(const Plan& p, SimProcess& sim, Phases* phases) {
        std::string err = sim.err();
        std::string trace = read_text(dir_ + "/run" + std::to_string(p.index) + ".trace");
        std::ostringstream ctx;
        ctx << "run " << p.index << (p.real_time ? " (real time)" : " (virtual time)") << " signal "
            << p.signo;
        if (p.ignored_first) ctx << " after " << p.ignored_first;
        ctx << " after " << p.delay_ms << " ms; args:";
        for (const auto& a : p.args) ctx << ' ' << a;
        ctx << "\nstderr:\n" << err;
        SCOPED_TRACE(ctx.str());

        int st = sim.status();
        if (WIFSIGNALED(st)) {
            // Only before the handler: the first pass of the loop, which ends with the first
            // statistics line, comes after it. (The legacy socket's line is no sign: the runs
            // share one network and take turns at the port.)
            EXPECT_EQ(WTERMSIG(st), p.signo);
            EXPECT_FALSE(contains(err, "render: max")) << "killed with the handler installed";
            phases->killed_before_handler++;
            return;
        }
        ASSERT_TRUE(WIFEXITED(st));
        ASSERT_EQ(WEXITSTATUS(st), 0);
        phases->orderly[p.signo]++;
        Summary s = read_summary(err);
        ASSERT_TRUE(s.found) << "no summary line";
        EXPECT_EQ(s.exit, 0);
        EXPECT_STREQ(s.gui, "intact");
        EXPECT_STREQ(s.buzzer, "off");
        TraceFacts t = read_trace(trace);
        phases->cut_trace_lines += t.cut_lines;
        EXPECT_EQ(t.frame_pan_ok, s.pans_ok > 0);
        if (s.pans_ok > 0) {
            EXPECT_EQ(s.yoffset, 0);
            EXPECT_EQ(t.last_pan, "fb FBIOPAN_DISPLAY yoffset=0 -> 0");
        } else {
            // Never panned (a signal during a failing first pan included): nothing to give
            // back, and the failed frame pans are the only requests.
            EXPECT_EQ(s.yoffset, p.start_yoffset);
            EXPECT_EQ(t.pan_requests, s.pans_failed) << t.last_pan;
        }
        ASSERT_GE(t.pwm.size(), 2u);
        std::string tail;
        for (size_t i = t.pwm.size() > 8 ? t.pwm.size() - 8 : 0; i < t.pwm.size(); ++i)
            tail += "  " + t.pwm[i] + "\n";
        bool tone = std::any_of(t.pwm.begin(), t.pwm.end(),
                                [](const std::string& w) { return w.rfind("period", 0) == 0; });
        // Silence last; the kernel refuses it on a channel that never had a period, which
        // never sounded either.
        std::string refused = tone ? "" : " -> EINVAL";
        EXPECT_EQ(t.pwm[t.pwm.size() - 2], "duty_cycle 0" + refused) << tail;
        EXPECT_EQ(t.pwm.back(), "enable 0" + refused) << tail;
        if (t.beep_started && t.silences_after_beep == 1)
            phases->final_beep++; // the beep never silenced itself: the handler did
        else if (t.beep_started)
            phases->gesture_exit++;
        else if (tone)
            phases->hold_tone++;
        else if (s.pans_ok > 0)
            phases->drawing++;
        else {
            phases->before_first_pan++;
            if (s.pans_failed > 0) phases->while_first_pans_fail++;
        }
    }

    std::string dir_;
};

TEST_F(SignalStorm, EveryRunLeavesCleanlyWhereverTheSignalFalls) {
    int64_t beep_ms = beep_start_ms();
    ASSERT_GT(beep_ms, 5000) << "the reference run never beeped";
    std::mt19937 rng(20240611);
    std::vector<Plan> plans;
    for (int i = 0; i < RUNS; ++i) plans.push_back(plan(i, rng, beep_ms));

    struct Active {
        const Plan* plan;
        std::unique_ptr<SimProcess> sim;
        int64_t started; // of the process, then of the take-over once seen
        int64_t signalled = -1;
        bool counting = false; // the delay runs from started
    };
    std::vector<Active> active;
    Phases phases;
    size_t next = 0;
    while ((next < plans.size() || !active.empty()) && !HasFatalFailure()) {
        while (active.size() < PARALLEL && next < plans.size()) {
            const Plan& p = plans[next++];
            active.push_back(
                {&p, std::make_unique<SimProcess>(p.args, dir_, "run" + std::to_string(p.index)),
                 mono_ms(), -1, p.early});
            ASSERT_GT(active.back().sim->pid(), 0);
        }
        int64_t now = mono_ms();
        for (auto it = active.begin(); it != active.end();) {
            const Plan& p = *it->plan;
            if (p.pause_at >= 0) {
                const bool paused = it->signalled < 0 && it->sim->stopped();
                if (it->signalled < 0 && !paused && !it->sim->running()) {
                    // Ended without reaching its pause: no hang, and what it said tells why.
                    ADD_FAILURE() << "run " << p.index << " ended (wait status "
                                  << it->sim->status() << ") before it paused itself at "
                                  << p.pause_at << " ms; stderr:\n"
                                  << it->sim->err();
                    it = active.erase(it);
                    continue;
                }
                if (paused) {
                    if (p.signal_paused) {
                        if (p.ignored_first) it->sim->signal(p.ignored_first);
                        it->sim->signal(p.signo);
                    }
                    it->sim->signal(SIGCONT);
                    if (!p.signal_paused) {
                        if (p.ignored_first) it->sim->signal(p.ignored_first);
                        usleep(static_cast<useconds_t>(p.resume_delay_us));
                        it->sim->signal(p.signo);
                    }
                    it->signalled = now;
                }
            } else {
                // Start-up time varies with the machine's load: the real-time runs count
                // from the framebuffer take-over, right before the handler is installed.
                if (!it->counting &&
                    (it->sim->err().find("fb0: ") != std::string::npos || !it->sim->running())) {
                    it->counting = true;
                    it->started = mono_ms();
                }
                if (it->counting && it->signalled < 0 && now - it->started >= p.delay_ms) {
                    it->sim->signal(p.signo);
                    it->signalled = now;
                }
            }
            if (it->signalled >= 0 && !it->sim->running()) {
                check(p, *it->sim, &phases);
                it = active.erase(it);
                continue;
            }
            // An orderly exit takes at most the final beep; half a minute is a hang, even on a
            // machine that gives each run a sliver of a core.
            if ((it->signalled >= 0 && now - it->signalled > 30000) || now - it->started > 120000) {
                ADD_FAILURE() << "run " << p.index << " hangs"
                              << (it->signalled >= 0 ? " after its signal" : " before it")
                              << "; stderr so far:\n"
                              << it->sim->err();
                it = active.erase(it);
                continue;
            }
            ++it;
        }
        usleep(1000);
    }
    std::printf("signal storm: %d runs: %d killed before the handler, %d before the first pan "
                "(%d while the first pans failed), %d drawing, %d during the hold tone, %d during "
                "the final beep, %d after the exit gesture; %d trace lines cut by the handler's\n",
                RUNS, phases.killed_before_handler, phases.before_first_pan,
                phases.while_first_pans_fail, phases.drawing, phases.hold_tone, phases.final_beep,
                phases.gesture_exit, phases.cut_trace_lines);
    std::printf("signal storm: orderly exits by signal:");
    for (const auto& [signo, n] : phases.orderly) std::printf(" %d:%d", signo, n);
    std::printf("\n");
    for (int signo : stop_signals()) EXPECT_GT(phases.orderly[signo], 0) << "signal " << signo;
    // The moments must have been spread, or the storm proved little.
    EXPECT_GT(phases.before_first_pan + phases.killed_before_handler, 5);
    EXPECT_GT(phases.drawing, 10);
    EXPECT_GT(phases.hold_tone, 10);
    EXPECT_GT(phases.final_beep, 0);
}

} // namespace

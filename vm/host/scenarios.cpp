#include "scenarios.h"

#include "screen.h"

#include "app/screen_layout.h"
#include "goggles/pelian_goggles_hw.h"
#include "testkit/process.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Bounds for a loaded 2-core host running the guest under TCG: each wait ends as soon as what it
// waits for happens.
constexpr int COMMAND_MS = 20000;
constexpr int START_MS = 30000;
constexpr int SCREEN_MS = 30000;
constexpr int EXIT_MS = 30000;

// A key as the converter reports it: the key's nominal voltage on a scale of 1020 counts for
// 1800 mV, rounded up so the count reads back at or just above it.
constexpr uint32_t raw_for_mv(uint32_t mv) {
    return (mv * 1020 + 1799) / 1800;
}
constexpr uint32_t KEY_PLAY_RAW = raw_for_mv(400);
constexpr uint32_t KEY_MIDDLE_RAW = raw_for_mv(1400);
constexpr uint32_t NO_KEY_RAW = 0;

// The buzzer's tones as their periods in ns.
constexpr uint32_t period_of(uint32_t hz) {
    return 1000000000u / hz;
}
constexpr uint32_t HOLD_START_PERIOD = period_of(400);
constexpr uint32_t HOLD_TOP_PERIOD = period_of(1500);
constexpr uint32_t BEEP_PERIOD = period_of(1700);
constexpr double EXIT_HOLD_MS = 3000;
constexpr double BEEP_MS = 100;

// The legacy sender of the reference scene rc_direct (tests/reference/screens_test.cpp): on the
// network at 127.0.0.2:5000 with fixed channels. 250 packets at 50 a second: the screen is
// judged while they come, and every one must be acked.
const char RC_SENDER[] = "/bin/rclink-send --bind 127.0.0.2:5000 --channels "
                         "3000,-6000,8000,-2500,10000,-10000,134,-1 --rate 50 --count 250 --quiet";
// A gamepad whose screen stands still but for its circling sticks: A and R1 held, no taps, one
// session. The same in the guest and beside pelian-sim on the host.
const char* const BROKER_ARGS[] = {"--hold",    "A,R1",    "--tap-ms", "0",
                                   "--session", "6209703", "--quiet"};

struct PwmEntry {
    double t_ms; // the guest's CLOCK_MONOTONIC
    uint32_t period, duty;
    bool enabled;
};

std::vector<PwmEntry> read_pwm(const Machine& m) {
    volatile pvm_state* st = m.state();
    const uint32_t count = st->pwm_count;
    const uint32_t n = std::min(count, PVM_PWM_LOG_LEN);
    std::vector<PwmEntry> log;
    for (uint32_t i = 0; i < n; ++i) {
        volatile pvm_pwm_entry& e = st->pwm_log[i];
        log.push_back({static_cast<double>(e.t_ns) / 1e6, e.period_ns, e.duty_ns, e.enabled != 0});
    }
    return log;
}

double hz(uint32_t period) {
    return period ? 1e9 / period : 0;
}

std::string describe(const PwmEntry& e) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "period %u duty %u %s", e.period, e.duty,
                  e.enabled ? "enabled" : "disabled");
    return buf;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string quoted_tail(const std::string& text) {
    std::string t = text.size() > 300 ? "..." + text.substr(text.size() - 300) : text;
    std::string q;
    for (char c : t) q += c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\"" + q + "\"";
}

} // namespace

// One scenario's run: the steps the scenarios are made of, and what they found.
class Run {
  public:
    Run(Machine& machine, const Paths& paths_, const Scenario& scenario)
        : m(machine), paths(paths_), sc(scenario), dir(paths_.out + "/" + scenario.name) {}

    Machine& m;
    const Paths& paths;
    const Scenario& sc;
    const std::string dir;
    std::vector<std::string> failures;
    int status = -1;                  // the program's exit status, once it ended
    std::string err;                  // its standard error
    std::vector<PwmEntry> pwm;        // what channel 7 was set to
    std::vector<std::string> started; // programs this run started in the guest

    std::vector<std::string> notes; // what a person checking the run wants to know

    void fail(const std::string& why) { failures.push_back(why); }
    void note(const std::string& what) { notes.push_back(what); }
    void expect(bool cond, const std::string& why) {
        if (!cond) fail(why);
    }
    std::string file(const char* name) const { return dir + "/" + name; }
    volatile pvm_state* st() const { return m.state(); }
    void key(uint32_t raw) { st()->adc_raw = raw; }
    // Pans the program asked for: the kernel pans once itself after each layout change.
    uint32_t program_pans() const {
        // The driver counts the layout change before the kernel's pan that follows it.
        const uint32_t ok = st()->fb_pans_ok, layouts = st()->fb_set_par;
        return ok > layouts ? ok - layouts : 0;
    }
    bool ended(const char* name = "mon") const { return m.exit_status(name) >= 0; }

    // The module loaded with this scenario's parameters, and no key held.
    bool load() {
        key(NO_KEY_RAW);
        const uint32_t loads = st()->magic == PVM_MAGIC ? st()->loads : 0;
        std::string out;
        int rc = m.run(std::string("rmmod pelian_goggles 2>/dev/null; insmod "
                                   "/lib/pelian_goggles.ko ") +
                           module_params(sc) + " 2>&1",
                       COMMAND_MS, &out);
        if (rc != 0) {
            fail("insmod " + module_params(sc) + ": status " + std::to_string(rc) + " " +
                 quoted_tail(out));
            return false;
        }
        if (st()->magic != PVM_MAGIC || st()->loads != loads + 1) {
            fail("the module's record did not count the load");
            return false;
        }
        // The driver keeps its memory as it finds it: nothing an earlier scenario drew may pass
        // for this one's screen, and the goggles' page must be recognisable.
        fill_pattern(m, 0, sc.display.pages * PAGE_LINES);
        return true;
    }

    bool start(const std::string& name, const std::string& command) {
        about_to_start(name);
        if (m.start(name, command, START_MS)) return true;
        fail(name + " did not start");
        return false;
    }
    bool start_monitor() { return start("mon", "/bin/pelian-monitor"); }
    // Before a program is started, by start() or by a command of the scenario's own.
    void about_to_start(const std::string& name) {
        started.push_back(name);
        m.forget(name);
        if (name == "mon") pans_at_start_ = program_pans();
    }
    // Pans asked for by the program started last.
    uint32_t its_pans() const {
        const uint32_t pans = program_pans();
        return pans > pans_at_start_ ? pans - pans_at_start_ : 0;
    }

    // Waits until the program has shown n frames (it keeps running).
    bool await_frames(uint32_t n) {
        m.wait_until([&] { return its_pans() >= n || ended(); }, START_MS);
        if (its_pans() >= n && !ended()) return true;
        fail(ended() ? "pelian-monitor ended before its frame " + std::to_string(n)
                     : "no frame " + std::to_string(n) + " within " +
                           std::to_string(START_MS / 1000) + " s");
        return false;
    }

    // Holds a key until the converter has answered with it three times (its first answer after
    // a start is the conversion before), then lets it go.
    void press(uint32_t raw) {
        const uint32_t from = st()->adc_samples;
        key(raw);
        m.wait_until([&] { return st()->adc_samples - from >= 3 || ended(); }, START_MS);
        key(NO_KEY_RAW);
    }

    // Compares the shown page with an image until they agree or the time is up; what is in the
    // boxes is left out. The page compared is the scenario's screen.png.
    void await_screen(const RgbImage& want, const std::vector<ImageBox>& masks,
                      const std::string& what) {
        Page& page = page_;
        long differing = -2;
        m.wait_until(
            [&] {
                if (ended() || its_pans() == 0 ||
                    !capture_shown(m, sc.display.width, sc.display.height, &page))
                    return ended();
                const ImageDiff d = image_compare(page_image(page), want, masks);
                differing = d.same_size ? d.differing : -1;
                return differing == 0;
            },
            SCREEN_MS, 100000);
        if (!page.argb.empty()) save_png(file("screen.png"), page);
        screen_saved_ = !page.argb.empty();
        if (differing == 0) return;
        if (differing > 0)
            png_write_difference(file("difference.png"), page_image(page), want, masks);
        fail(what + (differing == -2 ? ": no page on screen"
                                     : ": " + std::to_string(differing) +
                                           " pixels differ (screen.png, difference.png)"));
    }
    void await_reference(const char* scene, const std::vector<ImageBox>& masks = {}) {
        const std::string name = std::string(scene) + "_" + std::to_string(sc.display.width) + "x" +
                                 std::to_string(sc.display.height);
        RgbImage want;
        std::string why;
        if (!png_read_rgb(paths.references + "/" + name + ".png", &want, &why)) {
            fail("reference " + name + ": " + why);
            return;
        }
        await_screen(want, masks, "the screen against the reference " + name);
    }

    // Pixels of the page shown now that differ from a reference screen; -1 when there is no
    // page on screen or no reference.
    long differing_from(const char* scene) {
        const std::string name = std::string(scene) + "_" + std::to_string(sc.display.width) + "x" +
                                 std::to_string(sc.display.height);
        RgbImage want;
        std::string why;
        if (!png_read_rgb(paths.references + "/" + name + ".png", &want, &why)) {
            fail("reference " + name + ": " + why);
            return -1;
        }
        if (!capture_shown(m, sc.display.width, sc.display.height, &page_)) return -1;
        const ImageDiff d = image_compare(page_image(page_), want);
        return d.same_size ? d.differing : -1;
    }

    // Waits ms on the host's clock, reading the console meanwhile; false if the program ended.
    bool wait_ms(int ms) {
        m.wait_until([&] { return ended(); }, ms);
        return !ended();
    }

    // The failures added since mark, each with what the run was doing in front.
    void name_failures(size_t mark, const std::string& what) {
        for (size_t i = mark; i < failures.size(); ++i) failures[i] = what + ": " + failures[i];
    }

    // Keeps the page on screen now, to be written as running.png with the run's other files.
    void save_running() {
        if (!capture_shown(m, sc.display.width, sc.display.height, &running_))
            running_.argb.clear();
    }

    bool signal(const char* sig, const char* name = "mon") {
        int rc = m.run("kill -" + std::string(sig) + " " + std::to_string(m.pid(name)), COMMAND_MS);
        if (rc == 0) return true;
        fail(std::string("kill -") + sig + " " + name + ": status " + std::to_string(rc));
        return false;
    }

    // Waits for the program's end and keeps what it left: exit status, standard error, the PWM
    // log, and the page on screen now (unless the scenario kept another).
    void finish_monitor(int timeout_ms) {
        if (!m.wait_exit("mon", timeout_ms)) {
            fail("pelian-monitor did not end within " + std::to_string(timeout_ms / 1000) + " s");
            signal("KILL");
            m.wait_exit("mon", COMMAND_MS);
        }
        status = m.exit_status("mon");
        if (!m.read_file("/tmp/mon.err", &err, COMMAND_MS)) fail("its standard error is lost");
        pwm = read_pwm(m);
        write_text(file("stderr.txt"), err);
        write_text(file("status.txt"), std::to_string(status) + "\n");
        std::string log = "# t_ms (guest monotonic)  +ms from the first  period_ns  duty_ns  "
                          "enabled  Hz\n";
        for (const PwmEntry& e : pwm) {
            char line[128];
            std::snprintf(line, sizeof line, "%.3f %+.3f %u %u %d %.1f\n", e.t_ms,
                          e.t_ms - pwm.front().t_ms, e.period, e.duty, e.enabled ? 1 : 0,
                          hz(e.period));
            log += line;
        }
        write_text(file("pwm.txt"), log);
        if (!screen_saved_ && capture_shown(m, sc.display.width, sc.display.height, &page_))
            save_png(file("screen.png"), page_);
        if (!running_.argb.empty()) save_png(file("running.png"), running_);
    }

    void stop_monitor(const char* sig) {
        signal(sig);
        finish_monitor(EXIT_MS);
        expect_restored();
    }

    // What every way out leaves: exit status 0, the goggles' page shown again and as it was,
    // the buzzer silent.
    void expect_restored() {
        expect(status == 0, "exit status " + std::to_string(status) + ", want 0");
        expect(st()->fb_yoffset == 0,
               "yoffset " + std::to_string(st()->fb_yoffset) + " at the end, want 0");
        if (!pwm.empty())
            expect(!pwm.back().enabled,
                   "the buzzer sounds after the end: channel 7 left " + describe(pwm.back()));
        long changed = pattern_changes(m, 0, PAGE_LINES);
        expect(changed == 0,
               "the goggles' page (lines 0-1079): " + std::to_string(changed) + " words changed");
    }
    void expect_never_sounded() { expect_never_sounded_from(0); }
    // The same for the log's entries from the from-th on.
    void expect_never_sounded_from(size_t from) {
        for (size_t i = from; i < pwm.size(); ++i)
            if (pwm[i].enabled) {
                fail("the buzzer sounded: " + describe(pwm[i]));
                return;
            }
    }
    void expect_err_has(const std::string& text) {
        expect(err.find(text) != std::string::npos,
               "standard error lacks " + quoted_tail(text) + ", has " + quoted_tail(err));
    }

    // Ends whatever this run started that still runs.
    void clean_up() {
        key(NO_KEY_RAW);
        for (const std::string& name : started) {
            if (m.pid(name) < 0 || ended(name.c_str())) continue;
            m.run("kill -TERM " + std::to_string(m.pid(name)), COMMAND_MS);
            if (!m.wait_exit(name, 10000)) {
                m.run("kill -KILL " + std::to_string(m.pid(name)), COMMAND_MS);
                m.wait_exit(name, COMMAND_MS);
            }
        }
    }

  private:
    bool screen_saved_ = false;
    uint32_t pans_at_start_ = 0;
    Page page_;    // the buffers of the pages read, kept: a fresh 8 MB one costs more than a copy
    Page running_; // the page on screen before the stop
};

namespace {

// --- screens ---

// The parts of the screens that follow the clock, left out of a comparison.

// The diagnostics rows whose values count or time what happened: the legacy packets accepted
// (line 8), the age of the last one (9), the render statistics (13); the text after the row's
// label, which is 14 characters of the small font from CONTENT_X.
std::vector<ImageBox> diagnostics_timing_rows(int width) {
    const int value_x = CONTENT_X + 14 * 7;
    std::vector<ImageBox> boxes;
    for (int line : {8, 9, 13}) {
        int row_y = BODY_TOP + DIAG_LINE_STEP * line;
        boxes.push_back(logical_box(width, value_x, row_y - 2, RIGHT_EDGE - value_x, 16));
    }
    return boxes;
}

// The two sticks of the gamepad view (their rings, and the dots that may stand out of them) and
// the axis values under them, up to the channels' column.
std::vector<ImageBox> gamepad_sticks(int width) {
    const StickPlace l = GAMEPAD_STICK_L, r = GAMEPAD_STICK_R;
    const int reach = l.r + STICK_DOT_R; // from a ring's centre to a dot's far edge
    return {logical_box(width, l.x - reach, l.y - reach, r.x - l.x + 2 * reach + 1, 2 * reach + 1),
            logical_box(width, CONTENT_X, GAMEPAD_VALUES_Y - 4, CHANNELS_X - CONTENT_X, 20)};
}

void screen_waiting(Run& r) {
    if (!r.start_monitor()) return;
    r.await_reference("waiting");
    r.stop_monitor("TERM");
}

void rc_screen(Run& r, bool diagnostics) {
    // The legacy socket is bound on the first pass, before the first frame.
    if (!r.start_monitor() || !r.await_frames(1)) return;
    if (!r.start("send", RC_SENDER)) return;
    if (diagnostics) {
        r.press(KEY_MIDDLE_RAW);
        r.await_reference("rc_direct_diag", diagnostics_timing_rows(r.sc.display.width));
    } else {
        r.await_reference("rc_direct");
    }
    if (r.m.wait_exit("send", EXIT_MS)) {
        std::string summary;
        r.m.read_file("/tmp/send.out", &summary, COMMAND_MS);
        write_text(r.file("rclink-send.txt"), summary);
        r.expect(r.m.exit_status("send") == 0,
                 "rclink-send: not every packet acked correctly: " + quoted_tail(summary));
    } else {
        r.fail("rclink-send did not end");
    }
    r.stop_monitor("TERM");
}
void screen_rc(Run& r) {
    rc_screen(r, false);
}
void screen_diagnostics(Run& r) {
    rc_screen(r, true);
}

// pelian-sim on the host with the same broker, for the page the gamepad screen must show.
bool sim_gamepad(Run& r, RgbImage* want) {
    std::vector<std::string> broker_argv = {r.paths.broker};
    for (const char* a : BROKER_ARGS) broker_argv.push_back(a);
    Child broker(broker_argv);
    const std::string png = r.file("expected.png");
    std::string err;
    int status = run_to_end({r.paths.sim, "--run-ms", "3000", "--png", png}, 60000, nullptr, &err);
    broker.signal(SIGTERM);
    broker.wait_exit(10000);
    std::string why;
    if (status != 0 || !png_read_rgb(png, want, &why)) {
        r.fail("pelian-sim with pelian-broker on the host: status " + std::to_string(status) + " " +
               why + " " + quoted_tail(err));
        return false;
    }
    // Both sides showing the waiting screen would agree too: the simulator must have seen the
    // gamepad (its banner green).
    const ImageBox banner = logical_box(want->width, CONTENT_X, BANNER_Y, 400, 22);
    int green = 0;
    for (int y = banner.y0; y < banner.y1; ++y)
        for (int x = banner.x0; x < banner.x1; ++x) {
            const uint8_t* p = &want->rgb[(static_cast<size_t>(y) * want->width + x) * 3];
            green += p[0] == 0x2B && p[1] == 0xD9 && p[2] == 0x7C;
        }
    if (green == 0) r.fail("pelian-sim on the host never showed the gamepad (expected.png)");
    return green > 0;
}

void screen_gamepad(Run& r) {
    RgbImage want;
    if (!sim_gamepad(r, &want)) return;
    std::string broker = "/bin/pelian-broker";
    for (const char* a : BROKER_ARGS) broker += std::string(" ") + a;
    if (!r.start("broker", broker) || !r.start_monitor()) return;
    r.await_screen(want, gamepad_sticks(r.sc.display.width),
                   "the gamepad screen against pelian-sim's (expected.png; sticks left out)");
    r.stop_monitor("TERM");
}

// --- the exit gesture ---

// The line the hold tone follows, t ms into the hold.
double ramp_hz(double t) {
    return 400 + std::clamp(t, 0.0, EXIT_HOLD_MS) * 1100 / EXIT_HOLD_MS;
}

// The buzzer's log of an exit gesture: the hold tone from 400 Hz rising as 400 + t x 1100 / 3000
// Hz, 1500 Hz once 3000 ms have passed, then the final beep, all within the pass that each step
// waits for (measured in the log itself: the longest gap between two ramp steps).
//
// The log has the times of the writes, the program computed each tone from its clock read a
// little before: a step's reading lies between the log's entry before it and its own entry, and
// the hold's start was read at most HOLD_START_LAG_MS before its first write. Both clocks count
// whole milliseconds at the program's end.
bool pwm_at(const std::vector<PwmEntry>& log, size_t i, uint32_t period, uint32_t duty,
            bool enabled) {
    return i < log.size() && log[i].period == period && log[i].duty == duty &&
           log[i].enabled == enabled;
}

constexpr double HOLD_START_LAG_MS = 20;

// The ramp of the hold tone as the buzzer's log shows it, from its first step on.
struct Ramp {
    size_t next = 3;        // the log's entry after the ramp
    double top = -1;        // ms of the hold at which 1500 Hz was set, -1 if never
    double longest_gap = 0; // between two steps: the longest pass
    double worst_hz = 0;    // the farthest a step was from the line
    std::string stray;      // the first step off the line, if any
};

// Each step writes the period (with the duty before), then the duty.
Ramp follow_ramp(const std::vector<PwmEntry>& log) {
    Ramp ramp;
    const double t0 = log[0].t_ms;
    double last_step = t0;
    uint32_t duty = HOLD_START_PERIOD / 2;
    size_t& i = ramp.next;
    for (; i + 1 < log.size() && log[i].enabled && log[i].duty == duty; i += 2) {
        const PwmEntry& p = log[i];
        if (!pwm_at(log, i + 1, p.period, p.period / 2, true)) break;
        const double t = p.t_ms - t0;
        const uint32_t f = 1000000000u / p.period; // the tone the period was made from
        const double low = ramp_hz(log[i - 1].t_ms - t0 - 1) - 1;
        const double high = ramp_hz(t + HOLD_START_LAG_MS + 1);
        if ((f < low || f > high) && ramp.stray.empty()) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "the ramp: %u Hz at %.1f ms of the hold, want %.0f to %.0f", f, t, low,
                          high);
            ramp.stray = buf;
        }
        ramp.worst_hz = std::max(ramp.worst_hz, std::fabs(f - ramp_hz(t)));
        ramp.longest_gap = std::max(ramp.longest_gap, p.t_ms - last_step);
        last_step = p.t_ms;
        duty = p.period / 2;
        if (p.period == HOLD_TOP_PERIOD) {
            ramp.top = t;
            i += 2;
            break;
        }
    }
    return ramp;
}

// From entry i: the beep from silence, 100 ms of 1700 Hz, and silence; the orderly exit's silence
// changes nothing more. The beep's length, or -1 when the log is not that.
double expect_beep(Run& r, size_t i, double pass) {
    const std::vector<PwmEntry>& log = r.pwm;
    const struct {
        uint32_t period, duty;
        bool enabled;
    } beep[] = {{HOLD_TOP_PERIOD, 0, true},
                {HOLD_TOP_PERIOD, 0, false},
                {BEEP_PERIOD, 0, false},
                {BEEP_PERIOD, BEEP_PERIOD / 2, false},
                {BEEP_PERIOD, BEEP_PERIOD / 2, true},
                {BEEP_PERIOD, 0, true},
                {BEEP_PERIOD, 0, false}};
    for (size_t k = 0; k < std::size(beep); ++k)
        if (!pwm_at(log, i + k, beep[k].period, beep[k].duty, beep[k].enabled)) {
            r.fail("the final beep: entry " + std::to_string(i + k) + " is not period " +
                   std::to_string(beep[k].period) + " duty " + std::to_string(beep[k].duty) +
                   (beep[k].enabled ? " enabled" : " disabled") + " (pwm.txt)");
            return -1;
        }
    r.expect(log.size() == i + std::size(beep),
             "the buzzer was set again after the beep (pwm.txt)");
    const double beep_ms = log[i + 5].t_ms - log[i + 4].t_ms;
    char buf[120];
    std::snprintf(buf, sizeof buf, "the beep lasted %.1f ms, want 100 to %.1f", beep_ms,
                  BEEP_MS + pass);
    r.expect(beep_ms >= BEEP_MS && beep_ms <= BEEP_MS + pass, buf);
    return beep_ms;
}

void expect_exit_tones(Run& r) {
    const std::vector<PwmEntry>& log = r.pwm;
    // A freshly exported channel refuses the program's "0"s, so the first state is the tone's.
    if (!pwm_at(log, 0, HOLD_START_PERIOD, 0, false) ||
        !pwm_at(log, 1, HOLD_START_PERIOD, HOLD_START_PERIOD / 2, false) ||
        !pwm_at(log, 2, HOLD_START_PERIOD, HOLD_START_PERIOD / 2, true)) {
        r.fail("the hold tone does not start with 400 Hz period, duty, enable (pwm.txt)");
        return;
    }
    const Ramp ramp = follow_ramp(log);
    if (ramp.top < 0) {
        r.fail("the hold tone never reached 1500 Hz (pwm.txt, entry " + std::to_string(ramp.next) +
               ")");
        return;
    }
    r.expect(ramp.stray.empty(), ramp.stray + " (pwm.txt)");
    const double pass = ramp.longest_gap + 1;
    char buf[200];
    std::snprintf(buf, sizeof buf, "1500 Hz at %.1f ms of the hold, want 3000 to %.1f (a pass)",
                  ramp.top, EXIT_HOLD_MS + pass);
    r.expect(ramp.top >= EXIT_HOLD_MS - HOLD_START_LAG_MS - 1 && ramp.top <= EXIT_HOLD_MS + pass,
             buf);
    const double beep_ms = expect_beep(r, ramp.next, pass);
    if (beep_ms < 0) return;
    std::snprintf(buf, sizeof buf,
                  "hold tone: 1500 Hz at %.1f ms, the ramp at most %.1f Hz off its line (write "
                  "times), the longest pass %.1f ms; beep %.1f ms",
                  ramp.top, ramp.worst_hz, ramp.longest_gap, beep_ms);
    r.note(buf);
}

void exit_gesture(Run& r) {
    if (!r.start_monitor() || !r.await_frames(3)) return;
    r.save_running();
    r.key(KEY_PLAY_RAW);
    r.finish_monitor(EXIT_MS);
    r.key(NO_KEY_RAW);
    r.expect_restored();
    expect_exit_tones(r);
}

// --- stops ---

// The signal before the first frame is shown. Start-up puts the stop handler in place before
// the loop's first pass, which reads the keys before it draws: the host sends the signal,
// already typed on the console, when the converter makes its first conversion.
void stop_starting(Run& r, const char* sig) {
    if (!r.start_monitor()) return;
    r.m.prepare("kill -" + std::string(sig) + " " + std::to_string(r.m.pid("mon")));
    r.m.wait_until([&] { return r.st()->adc_samples > 0 || r.ended(); }, START_MS, 100);
    r.m.fire();
    r.expect(r.m.finish(COMMAND_MS) == 0, "the kill command failed");
    r.finish_monitor(EXIT_MS);
    r.expect(r.its_pans() == 0, "the signal came after the first frame, not while starting");
    r.expect_restored();
    r.expect_never_sounded();
}

// The signal while a frame is drawn: the host marks the first word of the page about to be
// drawn with a value the program never writes (alpha 0), and sends the signal, already typed on
// the console, the moment the frame's clear overwrites it. It landed while drawing when the
// only pan after that is the exit's. A frame takes a few milliseconds here, about what the
// signal takes to arrive, so about one signal in three comes after the frame's pan: such a run
// is checked as well and started again.
void stop_drawing(Run& r, const char* sig) {
    constexpr uint32_t MARK = 0x00C0FFEEu;
    constexpr int ATTEMPTS = 10;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        if (!r.start_monitor() || !r.await_frames(3)) return;
        const uint32_t pans = r.program_pans();
        r.m.wait_until([&] { return r.program_pans() != pans || r.ended(); }, START_MS, 200);
        const uint32_t shown = r.st()->fb_yoffset;
        const uint32_t back = shown == PAGE_LINES ? 2 * PAGE_LINES : PAGE_LINES;
        volatile uint32_t* first_word = reinterpret_cast<volatile uint32_t*>(
            r.m.phys(PVM_FB_PHYS + uint64_t{back} * LINE_BYTES));
        *first_word = MARK;
        const uint32_t before = r.st()->fb_pans_ok;
        r.m.prepare("kill -" + std::string(sig) + " " + std::to_string(r.m.pid("mon")));
        r.m.wait_until([&] { return *first_word != MARK || r.st()->fb_pans_ok != before; },
                       START_MS, 100);
        r.m.fire();
        r.expect(r.m.finish(COMMAND_MS) == 0, "the kill command failed");
        r.finish_monitor(EXIT_MS);
        r.expect_restored();
        r.expect_never_sounded();
        if (r.st()->fb_pans_ok - before == 1) {
            r.note("the signal came while a frame was drawn, at attempt " +
                   std::to_string(attempt));
            return;
        }
        r.note("attempt " + std::to_string(attempt) + ": the signal came after the frame's pan");
        if (attempt == ATTEMPTS)
            r.fail("every signal came after the frame's pan, none while drawing");
    }
}

// The signal while PLAY is held and the tone rises (past 800 Hz: over a second into the hold,
// well before its end).
void stop_hold(Run& r, const char* sig) {
    if (!r.start_monitor() || !r.await_frames(3)) return;
    r.key(KEY_PLAY_RAW);
    bool sounding = r.m.wait_until(
        [&] {
            std::vector<PwmEntry> log = read_pwm(r.m);
            return r.ended() || (!log.empty() && log.back().enabled && hz(log.back().period) > 800);
        },
        START_MS);
    r.expect(sounding && !r.ended(), "no hold tone before the signal");
    r.save_running();
    r.signal(sig);
    r.finish_monitor(EXIT_MS);
    r.key(NO_KEY_RAW);
    r.expect_restored();
    for (const PwmEntry& e : r.pwm)
        if (!e.enabled && e.duty == 0 && !r.pwm.empty() && e.t_ms > r.pwm.front().t_ms) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "silenced %.0f ms into the hold, at %.0f Hz",
                          e.t_ms - r.pwm.front().t_ms, hz(e.period));
            r.note(buf);
            break;
        }
}

// --- one monitor per pair of goggles ---

const char MODE_NORMAL_LINE[] = "mode: LT8668 B7=0x01 AD=0x00 AC=0x00\n";

// A second monitor started while the first one's hold tone sounds refuses before it claims the
// buzzer (a claim writes "0"s that would silence the tone): the first one's ramp, beep and exit
// then go on as if nothing had happened.
void second_monitor(Run& r) {
    if (!r.start_monitor() || !r.await_frames(3)) return;
    r.key(KEY_PLAY_RAW);
    bool sounding = r.m.wait_until(
        [&] {
            std::vector<PwmEntry> log = read_pwm(r.m);
            return r.ended() || (!log.empty() && log.back().enabled && hz(log.back().period) > 500);
        },
        START_MS);
    r.expect(sounding && !r.ended(), "no hold tone before the second start");
    if (!r.start("second", "/bin/pelian-monitor")) return;
    if (!r.m.wait_exit("second", EXIT_MS)) {
        r.fail("the second monitor did not end");
        return;
    }
    const bool first_runs = !r.ended();
    std::string err;
    r.m.read_file("/tmp/second.err", &err, COMMAND_MS);
    write_text(r.file("second-stderr.txt"), err);
    const int status = r.m.exit_status("second");
    r.expect(status == 75,
             "the second monitor's exit status " + std::to_string(status) + ", want 75");
    const std::string want = std::string(MODE_NORMAL_LINE) +
                             "refusing: pelian-monitor is already running on these goggles "
                             "(/run/pelian-monitor.lock)\n";
    r.expect(err == want, "the second monitor's standard error " + quoted_tail(err) + ", want " +
                              quoted_tail(want));
    r.expect(first_runs, "the first monitor ended before the second one was refused");
    r.finish_monitor(EXIT_MS);
    r.key(NO_KEY_RAW);
    r.expect_restored();
    expect_exit_tones(r);
}

// --- every stop signal, an inherited ignore, restarts, stalls and the converter's faults ---

// PLAY held until the hold tone sounds, with a state of channel 7 past the log's first `from`
// entries. False, with the reason, when it did not or the program ended.
bool await_hold_tone(Run& r, size_t from = 0) {
    r.key(KEY_PLAY_RAW);
    bool sounding = r.m.wait_until(
        [&] {
            std::vector<PwmEntry> log = read_pwm(r.m);
            return r.ended() || (log.size() > from && log.back().enabled);
        },
        START_MS);
    if (sounding && !r.ended()) return true;
    r.fail(r.ended() ? "pelian-monitor ended before its hold tone" : "no hold tone");
    return false;
}

struct NamedSignal {
    const char* name;
    int number;
};

// The stop signals of the README's list, and the first and last real-time signal the C library
// leaves to programs (it keeps 32 and 33 for itself). By number: the guest's kill knows the
// real-time ones by number only, and the numbers are the same on both machines.
const NamedSignal STOP_SIGNALS[] = {
    {"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
    {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM}, {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF}, {"IO", SIGIO},     {"PWR", SIGPWR},   {"STKFLT", SIGSTKFLT},
    {"XCPU", SIGXCPU}, {"RTMIN", 34},     {"RTMAX", 64},
};

// Each stop signal in a start of its own, during the hold tone: the orderly exit every time.
void stop_signals_hold(Run& r) {
    for (const NamedSignal& s : STOP_SIGNALS) {
        const size_t mark = r.failures.size();
        const std::string name = std::string("SIG") + s.name;
        const size_t from = read_pwm(r.m).size();
        if (!r.start_monitor() || !r.await_frames(3) || !await_hold_tone(r, from)) {
            r.name_failures(mark, name);
            return;
        }
        r.signal(std::to_string(s.number).c_str());
        r.finish_monitor(EXIT_MS);
        r.key(NO_KEY_RAW);
        r.expect_restored();
        r.name_failures(mark, name);
        // A program that did not end on the signal was killed: the next start would be refused.
        if (r.failures.size() != mark && r.status != 0) return;
    }
    r.note(std::to_string(std::size(STOP_SIGNALS)) + " signals, each ended a hold tone cleanly");
}

// Started as nohup starts it (SIGHUP ignored), the program runs on through a hangup and draws;
// SIGTERM still ends it cleanly.
void nohup_hup(Run& r) {
    if (!r.start("mon", "sh -c \"trap '' HUP; exec /bin/pelian-monitor\"") || !r.await_frames(3))
        return;
    r.signal("HUP");
    const uint32_t pans = r.its_pans();
    if (!r.wait_ms(2000)) {
        r.finish_monitor(EXIT_MS);
        r.fail("SIGHUP, ignored at start, ended the program: exit status " +
               std::to_string(r.status));
        return;
    }
    r.expect(r.its_pans() >= pans + 10,
             "no frames in the 2 s after SIGHUP: " + std::to_string(r.its_pans() - pans) + " pans");
    r.save_running();
    r.stop_monitor("TERM");
    r.expect_never_sounded();
}

// The goggles' usual second start: the module stays loaded and channel 7 stays exported by the
// first run, whose claim then succeeds where a fresh channel refused it.
void second_start(Run& r) {
    if (!r.start_monitor() || !r.await_frames(3) || !await_hold_tone(r)) return;
    r.stop_monitor("TERM");
    r.key(NO_KEY_RAW);
    r.name_failures(0, "the first run");
    const size_t first = r.failures.size();
    r.expect(r.m.run("[ -e /sys/class/pwm/pwmchip0/pwm7 ]", COMMAND_MS) == 0,
             "channel 7 is not exported after the first run");
    const size_t from = read_pwm(r.m).size();
    if (!r.start_monitor() || !r.await_frames(3) || !await_hold_tone(r, from)) {
        r.name_failures(first, "the second run");
        return;
    }
    r.stop_monitor("TERM");
    r.key(NO_KEY_RAW);
    // Its claim's "0"s find the channel as the first run left it, silent, and change nothing;
    // its tone then reaches the chip.
    const std::vector<PwmEntry>& log = r.pwm;
    bool tone = false;
    for (size_t i = from; i < log.size(); ++i)
        tone = tone || (log[i].enabled && log[i].period == HOLD_START_PERIOD &&
                        log[i].duty == HOLD_START_PERIOD / 2);
    r.expect(tone, "the second run's hold tone never started at 400 Hz (pwm.txt)");
    r.name_failures(first, "the second run");
}

// kill -9 during a hold: nothing of the program's can run, so its page stays on screen and the
// tone sounds on. A new start takes the lock the dead one held, silences the tone as it claims
// the buzzer, and gives the display back at its own exit.
void kill9_then_start(Run& r) {
    if (!r.start_monitor() || !r.await_frames(3) || !await_hold_tone(r)) return;
    r.signal("KILL");
    if (!r.m.wait_exit("mon", EXIT_MS)) {
        r.fail("pelian-monitor outlived kill -9");
        return;
    }
    r.key(NO_KEY_RAW);
    r.expect(r.m.exit_status("mon") == 128 + SIGKILL,
             "exit status " + std::to_string(r.m.exit_status("mon")) + " after kill -9, want 137");
    r.expect(r.st()->fb_yoffset != 0, "the goggles' page came back after kill -9");
    std::vector<PwmEntry> log = read_pwm(r.m);
    r.expect(!log.empty() && log.back().enabled, "the tone stopped with kill -9");
    const size_t from = log.size();
    if (!r.start_monitor() || !r.await_frames(3)) return;
    log = read_pwm(r.m);
    r.expect(log.size() > from && !log[from].enabled,
             "the new start did not silence the dead one's tone first (pwm.txt)");
    r.stop_monitor("TERM");
    r.expect_never_sounded_from(from);
}

// The loop stopped (SIGSTOP) right after a hold began and continued 1.3 s later: the next ramp
// step more than doubles the pitch, its period is shorter than the duty in force, and the
// kernel takes it only with the duty written first. The first pass after the stall plays the
// new pitch, with its own duty.
void stall_hold(Run& r) {
    constexpr int STALL_MS = 1300;
    if (!r.start_monitor() || !r.await_frames(3)) return;
    r.m.prepare("kill -STOP " + std::to_string(r.m.pid("mon")));
    if (!await_hold_tone(r)) return;
    r.m.fire();
    r.expect(r.m.finish(COMMAND_MS) == 0, "kill -STOP failed");
    r.wait_ms(STALL_MS);
    const std::vector<PwmEntry> before = read_pwm(r.m);
    const size_t from = before.size();
    r.signal("CONT");
    r.m.wait_until([&] { return read_pwm(r.m).size() >= from + 2 || r.ended(); }, START_MS);
    r.stop_monitor("TERM");
    r.key(NO_KEY_RAW);
    const std::vector<PwmEntry>& log = r.pwm;
    if (from == 0 || log.size() < from + 2) {
        r.fail("no tone change after the stall (pwm.txt)");
        return;
    }
    const PwmEntry& old = log[from - 1];
    const PwmEntry& e0 = log[from];
    const PwmEntry& e1 = log[from + 1];
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "the stall: %.0f Hz before, then %s, then %s; %.0f ms after the hold began",
                  hz(old.period), describe(e0).c_str(), describe(e1).c_str(),
                  old.t_ms - log.front().t_ms);
    r.note(buf);
    if (hz(e1.period) <= 2 * hz(old.period)) {
        r.fail("the first step after the stall did not more than double the pitch, so it proves "
               "nothing: the stall began too late in the hold");
        return;
    }
    r.expect(e0.enabled && e1.enabled && e0.period == old.period && e0.duty == e1.duty &&
                 e1.duty == e1.period / 2,
             "the first pass after the stall did not play the new pitch with its duty (pwm.txt)");
}

// The converter leaves its control register changed after every sample: each one is discarded,
// so neither key does anything (no view toggle, no hold tone, no exit), and the frames go on.
void adc_fault(Run& r) {
    constexpr int HOLD_MS = 3500; // past the exit gesture's 3 s
    if (!r.start_monitor() || !r.await_frames(3)) return;
    r.press(KEY_MIDDLE_RAW);
    const uint32_t pans = r.its_pans(), samples = r.st()->adc_samples;
    r.key(KEY_PLAY_RAW);
    const bool runs = r.wait_ms(HOLD_MS);
    r.key(NO_KEY_RAW);
    r.expect(runs, "the program ended while PLAY was held");
    r.expect(r.st()->adc_samples - samples >= 50,
             "the converter made only " + std::to_string(r.st()->adc_samples - samples) +
                 " conversions in " + std::to_string(HOLD_MS) + " ms");
    r.expect(r.its_pans() >= pans + 20, "frames stopped: " + std::to_string(r.its_pans() - pans) +
                                            " pans in " + std::to_string(HOLD_MS) + " ms");
    r.await_reference("waiting"); // not the diagnostics view
    r.stop_monitor("TERM");
    r.expect_never_sounded();
}

// Every conversion ends 20 ms after its start, so a sample read is the one before it (a pass
// behind): MIDDLE still toggles the view once per press, and PLAY held still exits.
void slow_converter(Run& r) {
    if (!r.start_monitor() || !r.await_frames(3)) return;
    r.await_reference("waiting");
    r.press(KEY_MIDDLE_RAW);
    // Long enough for a second toggle of the same press to show.
    const uint32_t samples = r.st()->adc_samples, pans = r.its_pans();
    r.m.wait_until(
        [&] {
            return (r.st()->adc_samples - samples >= 10 && r.its_pans() >= pans + 3) || r.ended();
        },
        START_MS);
    r.save_running();
    r.expect(r.differing_from("waiting") > 0, "the first MIDDLE press did not show the "
                                              "diagnostics view (or toggled it twice)");
    r.press(KEY_MIDDLE_RAW);
    r.await_reference("waiting");
    r.key(KEY_PLAY_RAW);
    r.finish_monitor(EXIT_MS);
    r.key(NO_KEY_RAW);
    r.expect_restored();
    bool beep = false;
    for (const PwmEntry& e : r.pwm) beep = beep || (e.enabled && e.period == BEEP_PERIOD);
    r.expect(beep, "no final beep (pwm.txt)");
}

// --- refusals: the program ends at once and leaves the display and the buzzer alone ---

void refusal(Run& r, int want_status, const std::string& want_err) {
    if (!r.start_monitor()) return;
    r.finish_monitor(EXIT_MS);
    r.expect(r.status == want_status,
             "exit status " + std::to_string(r.status) + ", want " + std::to_string(want_status));
    r.expect(r.err == want_err,
             "standard error " + quoted_tail(r.err) + ", want " + quoted_tail(want_err));
    r.expect(r.st()->fb_pans_ok == 0 && r.st()->fb_pans_failed == 0 && r.st()->fb_set_par == 0,
             "the display was panned or its layout changed");
    long changed = pattern_changes(r.m, 0, r.sc.display.pages * PAGE_LINES);
    r.expect(changed == 0,
             "the framebuffer memory was written: " + std::to_string(changed) + " words");
    r.expect_never_sounded();
}

void refuse_hdmi(Run& r) {
    refusal(r, 2,
            "mode: LT8668 B7=0x02 AD=0x00 AC=0x00\n"
            "ODMOWA: tryb gogli=2, apka wymaga=1 (0=? 1=NORMAL 2=HDMI 3=AV)\n");
    // Refused before the buzzer was claimed: its channel was never exported.
    r.expect(r.m.run("[ ! -e /sys/class/pwm/pwmchip0/pwm7 ]", COMMAND_MS) == 0,
             "the buzzer's channel was exported");
}

void refuse_no_i2c(Run& r) {
    refusal(r, 2, "mode_gate: brak transportu i2c \xE2\x80\x94 ODMOWA\n");
    r.expect(r.m.run("[ ! -e /sys/class/pwm/pwmchip0/pwm7 ]", COMMAND_MS) == 0,
             "the buzzer's channel was exported");
}

// The transport's payload limit, which the emulator keeps as well (both take it from the goggles'
// header): a read of a payload at the limit comes back, one byte more is refused whole.
void transport_payload_limit(Run& r) {
    const unsigned max = GOGGLES_I2C_MAX_PAYLOAD;
    const std::string want =
        std::to_string(max) + " ok 01\n" + std::to_string(max + 1) + " EINVAL\n";
    std::string out;
    int rc = r.m.run("/bin/pelian-i2c-probe", COMMAND_MS, &out);
    r.expect(rc == 0 && out.find(want) != std::string::npos,
             "pelian-i2c-probe: status " + std::to_string(rc) + " " + quoted_tail(out) + ", want " +
                 quoted_tail(want));
}

void refuse_size(Run& r) {
    refusal(r, 1,
            std::string(MODE_NORMAL_LINE) +
                "unsupported fb0 layout: id=arfb 1024x768 virt=1920x2160 bpp=32 stride=7680 "
                "smem=24883200 (need arfb, 1280x720 or 1920x1080, stride=7680, yvirt>=2160, "
                "ARGB8888)\n(capacity for this mode needs smem >= 16588800 bytes)\n");
}

// --- fallbacks ---

const char SINGLE_NO_UNLOCK[] = "fb0 backing < 3240 lines \xE2\x80\x94 single page @1080, FBIOPUT "
                                "skipped, page @2160 never written\n";

void fallback_two_pages(Run& r) {
    if (!r.start_monitor()) return;
    r.await_reference("waiting");
    r.stop_monitor("TERM");
    r.expect_err_has(SINGLE_NO_UNLOCK);
    r.expect_err_has("fb0: 1920x1080 scale=1.5 mode=single @1080 start_yoff=0 first_back=1080 "
                     "stride=7680 smem=16588800\n");
    r.expect(r.st()->fb_set_par == 0, "the layout was changed");
    // One pan to the page drawn in place, one back at the exit.
    r.expect(r.its_pans() == 2, "pans: " + std::to_string(r.its_pans()) + ", want 2");
}

void fallback_unlock_refused(Run& r) {
    if (!r.start_monitor()) return;
    r.await_reference("waiting");
    r.stop_monitor("TERM");
    r.expect_err_has("FBIOPUT yvirt=3240 failed errno=22 \xE2\x80\x94 SAFE FALLBACK: single page "
                     "@1080, page @2160 never written\n");
    r.expect_err_has(" mode=single @1080 start_yoff=0 first_back=1080 ");
    long changed = pattern_changes(r.m, 2 * PAGE_LINES, PAGE_LINES);
    r.expect(changed == 0, "the page at 2160 was written: " + std::to_string(changed) + " words");
}

void fallback_start_1080(Run& r) {
    if (!r.start_monitor()) return;
    r.await_reference("waiting");
    r.stop_monitor("TERM");
    r.expect_err_has("fb0: 1920x1080 scale=1.5 mode=dual @1080/@2160 start_yoff=1080 "
                     "first_back=2160 ");
}

void fallback_fail_pans(Run& r) {
    if (!r.start_monitor()) return;
    r.finish_monitor(EXIT_MS * 2);
    r.expect_restored();
    r.expect_never_sounded();
    r.expect_err_has("PAN keeps failing \xE2\x80\x94 SAFE EXIT (PAN0)\n");
    r.expect(r.st()->fb_pans_failed == 50,
             "refused pans: " + std::to_string(r.st()->fb_pans_failed) + ", want 50");
    r.expect(r.its_pans() == 0, "a pan went through");
}

} // namespace

std::string module_params(const Scenario& s) {
    std::string params = "xres=" + std::to_string(s.display.width) +
                         " yres=" + std::to_string(s.display.height) +
                         " pages=" + std::to_string(s.display.pages);
    if (*s.goggles) params += std::string(" ") + s.goggles;
    return params;
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"screen-waiting",
         {},
         "",
         screen_waiting,
         "the waiting screen at 1920x1080, pixel for pixel against its reference"},
        {"screen-rc",
         {},
         "",
         screen_rc,
         "RC over the legacy link, every packet acked: the screen against its reference"},
        {"screen-gamepad",
         {},
         "",
         screen_gamepad,
         "gamepad over the shared input: the screen against pelian-sim's, sticks left out"},
        {"screen-diagnostics",
         {},
         "",
         screen_diagnostics,
         "the diagnostics view after a MIDDLE press through the converter, against its reference"},
        {"screen-rc-1280x720",
         {1280, 720, 3},
         "",
         screen_rc,
         "the RC screen on a 1280x720 display, against its reference"},
        {"exit-gesture",
         {},
         "",
         exit_gesture,
         "PLAY held: hold tone's ramp and final beep in order and time, status 0, the goggles' "
         "page back as it was"},
        {"stop-term-starting",
         {},
         "",
         [](Run& r) { stop_starting(r, "TERM"); },
         "SIGTERM before the first frame: status 0, buzzer silent, the goggles' page untouched"},
        {"stop-int-starting",
         {},
         "",
         [](Run& r) { stop_starting(r, "INT"); },
         "SIGINT before the first frame: status 0, buzzer silent, the goggles' page untouched"},
        {"stop-term-drawing",
         {},
         "",
         [](Run& r) { stop_drawing(r, "TERM"); },
         "SIGTERM while a frame is drawn: status 0, the goggles' page back, buzzer silent"},
        {"stop-int-drawing",
         {},
         "",
         [](Run& r) { stop_drawing(r, "INT"); },
         "SIGINT while a frame is drawn: status 0, the goggles' page back, buzzer silent"},
        {"stop-term-hold",
         {},
         "",
         [](Run& r) { stop_hold(r, "TERM"); },
         "SIGTERM during the hold tone: the tone stops, status 0, the goggles' page back"},
        {"stop-int-hold",
         {},
         "",
         [](Run& r) { stop_hold(r, "INT"); },
         "SIGINT during the hold tone: the tone stops, status 0, the goggles' page back"},
        {"sighup-hold",
         {},
         "",
         [](Run& r) { stop_hold(r, "HUP"); },
         "SIGHUP (an ssh session dropped) during the hold tone: the same orderly exit as SIGTERM"},
        {"stop-signals-hold",
         {},
         "",
         stop_signals_hold,
         "each stop signal in a start of its own, during the hold tone: the orderly exit every "
         "time"},
        {"nohup-hup",
         {},
         "",
         nohup_hup,
         "started as nohup starts it: runs on and draws through a hangup; SIGTERM still ends it "
         "cleanly"},
        {"second-monitor",
         {},
         "",
         second_monitor,
         "a second pelian-monitor during the hold tone: refused with 75 and its line, the first "
         "goes on"},
        {"second-start",
         {},
         "",
         second_start,
         "a second start after a first run (module loaded, channel 7 exported): buzzer claimed, "
         "clean exit"},
        {"kill9-then-start",
         {},
         "",
         kill9_then_start,
         "kill -9 during the hold tone, then a new start: it takes the lock, silences the tone, "
         "restores"},
        {"stall-hold",
         {},
         "",
         stall_hold,
         "the loop stopped 1.3 s in the hold: the next pitch's shorter period is taken (duty "
         "written first)"},
        {"adc-fault",
         {},
         "adc_fault=1",
         adc_fault,
         "a converter that leaves its control register changed: every sample discarded, no key "
         "acts"},
        {"slow-converter",
         {},
         "adc_delay_ms=20",
         slow_converter,
         "a converter 20 ms slow: MIDDLE still toggles once per press, PLAY held still exits"},
        {"refuse-hdmi",
         {},
         "mode=hdmi",
         refuse_hdmi,
         "goggles in HDMI mode: status 2 and the Polish refusal to the byte, no pan or write, "
         "buzzer unclaimed"},
        {"refuse-no-i2c",
         {},
         "mode=absent",
         refuse_no_i2c,
         "no /dev/remote_i2c: status 2 and the Polish refusal line, nothing else touched"},
        {"transport-payload-limit",
         {},
         "",
         transport_payload_limit,
         "the I2C transport's payload limit: a read at the limit comes back, one byte more is "
         "refused"},
        {"refuse-size",
         {1024, 768, 3},
         "",
         refuse_size,
         "a 1024x768 framebuffer: status 1 and its line, no pan, no write, buzzer untouched"},
        {"fallback-two-pages",
         {1920, 1080, 2},
         "",
         fallback_two_pages,
         "memory for two pages: single page @1080, layout unchanged, the waiting screen against "
         "its reference"},
        {"fallback-unlock-refused",
         {},
         "refuse_unlock=1",
         fallback_unlock_refused,
         "the driver refuses the taller virtual screen: single page @1080, page 2160 never "
         "written"},
        {"fallback-start-1080",
         {},
         "start_yoffset=1080",
         fallback_start_1080,
         "goggles already on page 1080: dual pages drawn from 2160, the waiting screen against its "
         "reference"},
        {"fallback-fail-pans",
         {},
         "fail_pans=50",
         fallback_fail_pans,
         "50 refused pans: the safe exit (PAN0), status 0, the goggles' page kept, buzzer never "
         "on"},
    };
    return all;
}

std::vector<std::string> run_scenario(Machine& m, const Paths& paths, const Scenario& s) {
    Run r(m, paths, s);
    std::filesystem::remove_all(r.dir);
    std::filesystem::create_directories(r.dir);
    if (r.load()) s.play(r);
    r.clean_up();
    std::string result = r.failures.empty() ? "pass\n" : "";
    for (const std::string& f : r.failures) result += "FAIL: " + f + "\n";
    for (const std::string& n : r.notes) result += n + "\n";
    write_text(r.file("result.txt"), result);
    return r.failures;
}

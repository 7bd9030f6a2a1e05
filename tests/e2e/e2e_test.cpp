// The real binaries as processes: pelian-sim with its two peers, and pelian-monitor on a machine
// without goggles. Each test runs in a private network namespace (the test main moves there),
// which its children share, so the program's fixed ports never collide between tests.
#include "testkit/image.h"
#include "testkit/netns.h"
#include "testkit/process.h"
#include "xserver.h"

#include "app/screen_layout.h"
#include "emu/emu.h"
#include "emu/png.h"
#include "link/packet.h"

#include <arpa/inet.h>
#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string SIM = PELIAN_SIM_PATH;
const std::string SEND = RCLINK_SEND_PATH;
const std::string BROKER = PELIAN_BROKER_PATH;
const std::string MONITOR = PELIAN_MONITOR_PATH;

constexpr int START_MS = 15000; // generous: the dev build runs under the sanitizers
constexpr int EXIT_MS = 30000;

// Screen colours as the PNG holds them (0xRRGGBB, opaque over black).
constexpr uint32_t RGB_BG = COLOR_BG & 0xFFFFFF;
constexpr uint32_t RGB_CYAN = COLOR_CYAN & 0xFFFFFF;
constexpr uint32_t RGB_GREEN = COLOR_GREEN & 0xFFFFFF;
constexpr uint32_t RGB_GREY = COLOR_GREY & 0xFFFFFF;
constexpr uint32_t RGB_WHITE = COLOR_WHITE & 0xFFFFFF;

class E2e : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        if (!test_netns_ready()) GTEST_SKIP() << "needs a private network namespace (root)";
        char tmpl[] = "/tmp/pelian_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string file(const char* name) const { return dir + "/" + name; }
};

// Real time: the simulator runs on the host's clock, as its peers do. These run alone (see
// CMakeLists.txt), so the rest of the suite does not starve them.
class E2eLive : public E2e {};

std::string last_line(const std::string& text) {
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end - start + 1);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The host's monotonic clock in ms.
int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The frame pans the trace shows so far (it is written a whole line at a time, as they happen).
int frame_pans(const std::string& trace) {
    int seen = 0;
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);)
        if (line.find(" fb FBIOPAN_DISPLAY yoffset=1080 -> 0") != std::string::npos ||
            line.find(" fb FBIOPAN_DISPLAY yoffset=2160 -> 0") != std::string::npos)
            ++seen;
    return seen;
}

// Waits until the trace shows count more frame pans than it did when called: the moment a test
// knows that frames with what it sent have gone out, however slowly the machine runs.
bool wait_for_frames(const std::string& trace, int count, int timeout_ms) {
    const int64_t deadline = mono_ms() + timeout_ms;
    const int before = frame_pans(trace);
    for (;;) {
        if (frame_pans(trace) >= before + count) return true;
        if (mono_ms() >= deadline) return false;
        usleep(10000);
    }
}

// The summary line the simulator ends with, after the program's own lines.
std::string sim_line(const std::string& err) {
    return last_line(err);
}

// Device pixels of a logical rectangle, at the display's scale.
struct Box {
    int x0, y0, x1, y1;
};
Box device_box(double scale, int lx, int ly, int lw, int lh) {
    return {static_cast<int>(lx * scale), static_cast<int>(ly * scale),
            static_cast<int>((lx + lw) * scale), static_cast<int>((ly + lh) * scale)};
}

int count_color(const RgbImage& img, const Box& b, uint32_t rgb) {
    int n = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) n += img.color(x, y) == rgb;
    return n;
}

// Rightmost column of the box that holds the colour, or -1.
int rightmost(const RgbImage& img, const Box& b, uint32_t rgb) {
    for (int x = b.x1 - 1; x >= b.x0; --x)
        for (int y = b.y0; y < b.y1; ++y)
            if (img.color(x, y) == rgb) return x;
    return -1;
}

// A line of size-2 text (13-pixel cells) left at logical (lx, ly), and its length in
// characters by its rightmost pixel of the colour.
Box text_box(double scale, int lx, int ly) {
    return device_box(scale, lx, ly, RIGHT_EDGE - lx, 22);
}
int text_chars(const RgbImage& img, double scale, int lx, int ly, uint32_t rgb) {
    int x = rightmost(img, text_box(scale, lx, ly), rgb);
    return x < 0 ? 0 : static_cast<int>((x / scale - lx) / 13) + 1;
}

// The status banner.
Box banner_box(double scale) {
    return text_box(scale, CONTENT_X, BANNER_Y);
}
int banner_chars(const RgbImage& img, double scale, uint32_t rgb) {
    return text_chars(img, scale, CONTENT_X, BANNER_Y, rgb);
}

// --- the simulator on its own ---

TEST_F(E2e, SimRunsForRunMsAndEndsWithTheSummaryLine) {
    std::string err;
    int status = run_to_end({SIM, "--virtual-time", "--run-ms", "2000"}, EXIT_MS, nullptr, &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("fb0: 1920x1080 scale=1.5 mode=dual @1080/@2160 start_yoff=0 "
                       "first_back=1080 stride=7680 smem=24883200\n"),
              std::string::npos)
        << err;
    // About a frame per 100 ms for 2 s of emulated time.
    int ok = -1, failed = -1;
    std::string line = sim_line(err);
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "sim: exit=0 yoffset=0 pans=%d/%d gui-page=intact buzzer=off", &ok,
                          &failed),
              2)
        << line;
    EXPECT_GE(ok, 15);
    EXPECT_LE(ok, 21);
    EXPECT_EQ(failed, 0);
}

struct Refusal {
    std::vector<std::string> args;
    int status;
    const char* message;
    int yoffset = 0; // what stays on screen: the program never panned
};

TEST_F(E2e, StartUpRefusalsEndWithTheirStatusAndMessage) {
    const Refusal cases[] = {
        {{"--mode", "hdmi"}, 2, "ODMOWA: tryb gogli=2, apka wymaga=1 (0=? 1=NORMAL 2=HDMI 3=AV)\n"},
        {{"--mode", "av"}, 2, "ODMOWA: tryb gogli=3, apka wymaga=1 (0=? 1=NORMAL 2=HDMI 3=AV)\n"},
        {{"--mode", "unknown"}, 2, "ODMOWA: tryb gogli=0, apka wymaga=1"},
        {{"--mode", "absent"}, 2, "mode_gate: brak transportu i2c — ODMOWA\n"},
        // A driver with less memory reports fewer virtual lines.
        {{"--smem", "16000000", "--virtual-height", "2083"},
         1,
         "unsupported fb0 layout: id=arfb 1920x1080 virt=1920x2083 bpp=32 stride=7680 "
         "smem=16000000 "},
        {{"--size", "800x600"}, 1, "unsupported fb0 layout: id=arfb 800x600"},
        {{"--start-yoffset", "540"},
         1,
         "refusing: unknown pan offset (yoffset=540; allowed: 0/1080/2160)\n",
         540},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {SIM, "--virtual-time", "--run-ms", "1000"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string err;
        int status = run_to_end(argv, EXIT_MS, nullptr, &err);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(sim_line(err), "sim: exit=" + std::to_string(c.status) +
                                     " yoffset=" + std::to_string(c.yoffset) +
                                     " pans=0/0 gui-page=intact buzzer=off");
    }
}

struct GogglesCase {
    std::vector<std::string> args;
    const char* expect;            // a line of the program's own, or a piece of the trace
    const char* summary_from_pans; // the summary line from "pans=" on
};

// Each option changes the emulated goggles, and the program's own report shows it.
TEST_F(E2e, OptionsConfigureTheEmulatedGoggles) {
    const GogglesCase cases[] = {
        {{"--refuse-unlock"},
         "FBIOPUT yvirt=3240 failed errno=22 — SAFE FALLBACK: single page @1080, page @2160 never "
         "written\nfb0: 1920x1080 scale=1.5 mode=single @1080 ",
         "pans=1/0 gui-page=intact buzzer=off"},
        {{"--smem", "16588800", "--start-yoffset", "1080"},
         "single mode: GUI panned to 0 before drawing @1080\n",
         "pans=1/0 gui-page=intact buzzer=off"},
        {{"--start-yoffset", "1080"},
         "start_yoff=1080 first_back=2160 ",
         "pans=10/0 gui-page=intact buzzer=off"},
        {{"--virtual-height", "3240", "--start-yoffset", "2160"},
         "mode=dual @1080/@2160 start_yoff=2160 first_back=1080 ",
         "pans=10/0 gui-page=intact buzzer=off"},
        {{"--no-keys"},
         "keys: ADC open fail (exit gesture dead)\n",
         "pans=10/0 gui-page=intact buzzer=off"},
        // No buzzer: the gesture still ends the program, silently.
        {{"--no-buzzer", "--keys", "play@100-9000"},
         "open /sys/class/pwm/pwmchip0/export -> ENOENT",
         "pans=2"}, // about 2.5 s of frames: the gesture, not the 9 s backstop
        {{"--fail-pans", "3"},
         "FBIOPAN_DISPLAY yoffset=1080 -> -1 EINVAL",
         "pans=7/3 gui-page=intact buzzer=off"},
    };
    for (const auto& c : cases) {
        const std::string trace = file("trace.txt");
        std::vector<std::string> argv = {SIM,    "--virtual-time", "--run-ms",
                                         "1000", "--trace",        trace};
        if (c.args[0] == "--no-buzzer") argv[3] = "9000"; // the gesture must end it first
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string err;
        int status = run_to_end(argv, EXIT_MS, nullptr, &err);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(status, 0) << err;
        std::string seen = err + read_file(trace);
        EXPECT_NE(seen.find(c.expect), std::string::npos) << err;
        std::string line = sim_line(err);
        EXPECT_EQ(line.rfind("sim: exit=0 yoffset=0 ", 0), 0u) << line;
        EXPECT_NE(line.find(c.summary_from_pans), std::string::npos) << line;
    }
}

// Goggles no framebuffer driver can report are refused before the program runs, naming the
// limit they break.
TEST_F(E2e, ImpossibleGogglesAreAUsageErrorNamingTheLimit) {
    const struct {
        std::vector<std::string> args;
        const char* limit;
    } cases[] = {
        {{"--start-yoffset", "2160"},
         "yoffset 2160 + yres 1080 beyond the virtual height of 2160 lines"},
        {{"--size", "1280x720", "--start-yoffset", "1800"},
         "yoffset 1800 + yres 720 beyond the virtual height of 2160 lines"},
        {{"--smem", "1000"},
         "a virtual height of 2160 lines of 7680 bytes needs 16588800 bytes of memory, smem is "
         "1000"},
        {{"--virtual-height", "3240", "--smem", "16588800"},
         "a virtual height of 3240 lines of 7680 bytes needs 24883200 bytes of memory, smem is "
         "16588800"},
        {{"--size", "1920x2400"}, "virtual screen 1920x2160 smaller than the display 1920x2400"},
    };
    for (const auto& c : cases) {
        const std::string trace = file("trace.txt");
        std::vector<std::string> argv = {SIM,    "--virtual-time", "--run-ms",
                                         "1000", "--trace",        trace};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string err;
        int status = run_to_end(argv, EXIT_MS, nullptr, &err);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(status, 64) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.limit), std::string::npos) << err;
        EXPECT_NE(err.find("usage: "), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(trace)); // the program never ran
    }
}

// The line about the PNG tells what became of it, whatever state the goggles ended in.
TEST_F(E2e, PngLineTellsWhyNoPngWasWritten) {
    const struct {
        std::vector<std::string> args;
        const char* line; // null: the PNG is written, and nothing said
    } cases[] = {
        {{"--mode", "hdmi"}, "sim: no PNG written: the framebuffer was never mapped"},
        {{"--fail-pans", "50"},
         "sim: no PNG written: no frame reached the screen (50 frame pans "
         "failed)"},
        {{"--virtual-height", "3240", "--start-yoffset", "2160", "--fail-pans", "50"},
         "sim: no PNG written: no frame reached the screen (50 frame pans failed)"},
        {{"--virtual-height", "3240", "--start-yoffset", "2160"}, nullptr},
        {{"--smem", "16588800", "--start-yoffset", "1080"}, nullptr},
        {{"--fail-pans", "3"}, nullptr},
    };
    for (const auto& c : cases) {
        std::string png = file("out.png");
        std::filesystem::remove(png);
        // Long enough for fifty failed pans to end the program first.
        std::vector<std::string> argv = {SIM, "--virtual-time", "--run-ms", "8000", "--png", png};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string err;
        int status = run_to_end(argv, EXIT_MS, nullptr, &err);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(status, c.args[0] == "--mode" ? 2 : 0) << err;
        EXPECT_EQ(sim_line(err).rfind("sim: exit=", 0), 0u) << err;
        if (c.line) {
            // Right before the summary line.
            std::string rest = err.substr(0, err.size() - sim_line(err).size() - 1);
            EXPECT_EQ(last_line(rest), c.line) << err;
            EXPECT_FALSE(std::filesystem::exists(png));
            continue;
        }
        EXPECT_EQ(err.find("sim: no PNG"), std::string::npos) << err;
        RgbImage img;
        ASSERT_TRUE(png_read_rgb(png, &img)) << err;
        // The frame, not the goggles' page: the cleared page and its cyan border.
        EXPECT_EQ(img.color(1919, 1079), RGB_BG);
        Box top = device_box(1.5, BORDER_X, BORDER_Y, BORDER_W, BORDER_THICK);
        EXPECT_EQ(img.color((top.x0 + top.x1) / 2, top.y0), RGB_CYAN);
    }
}

// Each bad command line is refused before anything runs, in one line that says what is wrong,
// followed by the usage.
TEST_F(E2e, BadOptionsGiveOneUsageLineAndStatus64) {
    const struct {
        std::vector<std::string> argv;
        const char* fault;
    } cases[] = {
        {{SIM, "--size", "1920"}, "bad --size '1920'"},
        {{SIM, "--size", "0x1080"}, "bad --size '0x1080'"},
        {{SIM, "--smem", "lots"}, "bad --smem 'lots'"},
        {{SIM, "--smem", "-1"}, "bad --smem '-1'"},
        {{SIM, "--virtual-height", "tall"}, "bad --virtual-height 'tall'"},
        {{SIM, "--mode", "tv"}, "bad --mode 'tv'"},
        {{SIM, "--keys", "play@5"}, "bad --keys: 'play@5' is not NAME@FROM-TO"},
        {{SIM, "--keys", "jump@1-2"}, "bad --keys: 'jump@1-2' names no key"},
        {{SIM, "--keys", "2386263@500-4500"},
         "bad --keys: '2386263@500-4500' has a raw count above the converter's full scale (1023)"},
        {{SIM, "--keys", "play@ 1- 2"}, "bad --keys: 'play@ 1- 2' has a time that is not plain"},
        {{SIM, "--keys", "play@0-99999999999999999999999"},
         "bad --keys: 'play@0-99999999999999999999999' has a time that is not plain"},
        {{SIM, "--keys", "play@0-4500,middle@0-4500"},
         "bad --keys: 'play@0-4500' and 'middle@0-4500' overlap"},
        {{SIM, "--keys", "play@1-2,,middle@3-4"}, "bad --keys: an empty span"},
        {{SIM, "--keys", "play@1-2", "--no-keys"}, "--keys and --no-keys exclude each other"},
        {{SIM, "--run-ms", "-5"}, "bad --run-ms '-5'"},
        {{SIM, "--png"}, "--png needs a value"},
        {{SIM, "--window=yes"}, "--window takes no value"},
        {{SIM, "--bogus"}, "unknown option '--bogus'"},
        {{SIM, "--mode", "normal\nhdmi"}, "bad --mode 'normal\\nhdmi'"},
        {{SIM, "--virtual-time", "--help"}, "--help takes no other options: give it alone"},
        {{SEND, "--help=1"}, "--help takes no value"},
        {{SEND, "--help", "--count", "1"}, "--help takes no other options: give it alone"},
        {{BROKER, "--help", "--quiet"}, "--help takes no other options: give it alone"},
        {{SIM, "extra"}, "unknown option 'extra'"},
        {{SEND, "--rate", "0"}, "bad --rate '0'"},
        {{SEND, "--to", "host:1"}, "bad --to 'host:1'"},
        {{SEND, "--channels", "1,x"}, "bad --channels '1,x': 'x' is not a whole number"},
        {{SEND, "--channels", "1,,2"}, "bad --channels '1,,2': an empty item"},
        // Past the monitor's scale: refused with the reason unless asked for.
        {{SEND, "--channels", "0,10001"},
         "bad --channels '0,10001': '10001' is outside -10000..10000, the scale the monitor "
         "accepts: it would reject the packet (--send-rejected sends it anyway)"},
        {{SEND, "--channels", "-10001"}, "bad --channels '-10001': '-10001' is outside"},
        {{SEND, "--send-rejected", "--channels", "32768"},
         "bad --channels '32768': '32768' is not a whole number from -32768 to 32767"},
        {{SEND, "--send-rejected=1"}, "--send-rejected takes no value"},
        {{SEND, "--channels", ""}, "bad --channels '': an empty list"},
        {{SEND, "--channels", "1,2,3,4,5,6,7,8,9"},
         "bad --channels '1,2,3,4,5,6,7,8,9': more than 8 items"},
        {{SEND, "--count", "2", "--duration", "100"}, "--count and --duration exclude each other"},
        {{SEND, "--sweep", "100", "--channels", "1"}, "--sweep and --channels exclude each other"},
        {{SEND, "--center", "--sweep", "100"}, "--center and --sweep exclude each other"},
        {{SEND, "--nope"}, "unknown option '--nope'"},
        {{BROKER, "--profile", "x"}, "bad --profile 'x'"},
        {{BROKER, "--hold", "Q"}, "bad --hold 'Q': 'Q' is no button"},
        {{BROKER, "--hold", ""}, "bad --hold '': an empty list"},
        {{BROKER, "--hold", ","}, "bad --hold ',': an empty item"},
        {{BROKER, "--hold", "A,,B"}, "bad --hold 'A,,B': an empty item"},
        {{BROKER, "--no-feeder", "--hold", "A"}, "--no-feeder and --hold exclude each other"},
        {{BROKER, "--tap-ms", "300", "--no-feeder"}, "--no-feeder and --tap-ms exclude each other"},
        {{BROKER, "--session", "0"}, "bad --session '0'"},
        {{BROKER, "--nope"}, "unknown option '--nope'"},
    };
    for (const auto& c : cases) {
        std::string err;
        int status = run_to_end(c.argv, EXIT_MS, nullptr, &err);
        std::string line;
        for (const std::string& w : c.argv) line += "[" + w + "]";
        SCOPED_TRACE(line);
        EXPECT_EQ(status, 64) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        std::string prog = std::filesystem::path(c.argv[0]).filename();
        EXPECT_EQ(err.rfind(prog + ": " + c.fault, 0), 0u) << err;
        EXPECT_NE(err.find("; usage: " + prog + " "), std::string::npos) << err;
    }
}

// --help: the usage line, then a line for each option in it (and --help) that gives its range
// and its default.
TEST_F(E2e, HelpGivesEachOptionItsLine) {
    for (const std::string& prog : {SIM, SEND, BROKER}) {
        SCOPED_TRACE(prog);
        std::string out, err;
        EXPECT_EQ(run_to_end({prog, "--help"}, EXIT_MS, &out, &err), 0) << err;
        std::istringstream in(out);
        std::string usage;
        std::getline(in, usage);
        EXPECT_EQ(usage.rfind("usage: ", 0), 0u) << out;
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::vector<std::string> options = {"--help"};
        std::regex option("--[a-z][a-z-]*");
        for (std::sregex_iterator m(usage.begin(), usage.end(), option), none; m != none; ++m)
            if (std::find(options.begin(), options.end(), m->str()) == options.end())
                options.push_back(m->str());
        EXPECT_EQ(lines.size(), options.size()) << out;
        for (const std::string& o : options) {
            SCOPED_TRACE(o);
            auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind("  " + o + " ", 0) == 0;
            });
            ASSERT_NE(line, lines.end()) << out;
            // Its default, last, in parentheses.
            if (o != "--help") {
                EXPECT_EQ(line->back(), ')') << *line;
            }
        }
    }
    std::string out;
    run_to_end({SEND, "--help"}, EXIT_MS, &out, nullptr);
    EXPECT_NE(out.find("\n  --count N            packets to send, 0-4294967295, 0: until SIGINT "
                       "or SIGTERM (100)\n"),
              std::string::npos)
        << out;
}

struct StopCase {
    int signo;
    const char* name;
};

// Whatever the signal that would end the process, it leaves through the orderly exit; the two
// that a failed write raises end nothing.
TEST_F(E2eLive, StopSignalsLeaveThroughTheOrderlyExit) {
    for (StopCase c :
         {StopCase{SIGTERM, "SIGTERM"}, StopCase{SIGINT, "SIGINT"}, StopCase{SIGHUP, "SIGHUP"},
          StopCase{SIGQUIT, "SIGQUIT"}, StopCase{SIGUSR1, "SIGUSR1"}, StopCase{SIGALRM, "SIGALRM"},
          StopCase{SIGRTMAX, "SIGRTMAX"}}) {
        SCOPED_TRACE(c.name);
        Child sim({SIM});
        ASSERT_TRUE(sim.wait_for_err("fb0: ", START_MS)) << sim.err();
        ASSERT_TRUE(sim.wait_for_err("render: ", START_MS)) << sim.err(); // a frame went out
        // Delivered first (the lower numbers), they would end the run before the stop signal.
        sim.signal(SIGPIPE);
        sim.signal(SIGXFSZ);
        sim.signal(c.signo);
        EXPECT_EQ(sim.wait_exit(EXIT_MS), 0) << sim.err();
        std::string line = sim_line(sim.err());
        EXPECT_EQ(line.rfind("sim: exit=0 yoffset=0 pans=", 0), 0u) << line;
        EXPECT_NE(line.find(" gui-page=intact buzzer=off"), std::string::npos) << line;
        EXPECT_EQ(line.find("pans=0/"), std::string::npos) << line;
    }
}

// The ssh session that started the program goes: its standard error is a pipe nobody reads any
// more, then the hangup comes. Every line written meanwhile fails, and the program draws on;
// the hangup, during the hold tone, still silences the buzzer and gives the goggles' page back.
// Standard error being gone, the trace tells.
TEST_F(E2e, StandardErrorGoneThenAHangupDuringTheToneRestoresAll) {
    const std::string trace = file("trace.txt");
    // Statistics lines at 0, 5000 and 10000 ms; PLAY held from 11000 ms, paused a second into
    // its tone.
    Child sim({SIM, "--virtual-time", "--keys", "play@11000-30000", "--pause-at", "12000",
               "--trace", trace},
              {}, ChildStderr::ReaderClosed);
    ASSERT_TRUE(sim.wait_stopped(EXIT_MS)) << "status " << sim.wait_exit(0);
    sim.signal(SIGHUP);
    sim.signal(SIGCONT);
    EXPECT_EQ(sim.wait_exit(EXIT_MS), 0);

    std::vector<std::string> pwm; // "<file> <value>" of each PWM write
    std::string last_pan;
    int64_t last_frame_ms = -1;
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);) {
        int64_t t = std::strtoll(line.c_str(), nullptr, 10); // ms since the start
        size_t at = line.find(" pwm /sys/class/pwm/pwmchip0/pwm7/");
        if (at != std::string::npos) pwm.push_back(line.substr(at + 34));
        if (line.find(" fb FBIOPAN_DISPLAY") != std::string::npos) last_pan = line;
        if (line.find(" fb FBIOPAN_DISPLAY yoffset=1080 -> 0") != std::string::npos ||
            line.find(" fb FBIOPAN_DISPLAY yoffset=2160 -> 0") != std::string::npos)
            last_frame_ms = t;
    }
    EXPECT_GE(last_frame_ms, 11000) << "the frames stopped after a failed write";
    ASSERT_GE(pwm.size(), 3u);
    std::vector<std::string> tail(pwm.end() - 2, pwm.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"duty_cycle 0", "enable 0"}));
    // The tone was sounding when the hangup came.
    auto enable = std::find_if(pwm.rbegin() + 2, pwm.rend(),
                               [](const std::string& w) { return w.rfind("enable ", 0) == 0; });
    ASSERT_NE(enable, pwm.rend());
    EXPECT_EQ(*enable, "enable 1");
    EXPECT_NE(last_pan.find(" fb FBIOPAN_DISPLAY yoffset=0 -> 0"), std::string::npos) << last_pan;
}

// A small tmpfs at path (made here), read-only if asked, in a mount namespace of the test
// process's own so that nothing outside it sees the mount; unmounted when it goes. Not there
// where mounting is not allowed, nor in a chroot: its root is no mount point, so the namespace
// cannot be made private and a mount could reach the namespace it came from.
class SmallMount {
  public:
    SmallMount(const std::string& path, bool read_only) : path_(path) {
        static const bool own_namespace =
            unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        mkdir(path.c_str(), 0755);
        mounted_ = own_namespace &&
                   mount("tmpfs", path.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, "size=4k") == 0;
    }
    ~SmallMount() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

// A place the run could not write --png or --trace to is refused before the program runs, with
// the system's reason, as a usage error; no file is left behind.
TEST_F(E2e, OutputPlacesAreCheckedAtStart) {
    SmallMount read_only(file("ro"), true);
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0644), 0);
    const struct {
        const char* option;
        std::string path;
        const char* reason;
        bool needs_mount = false;
    } cases[] = {
        {"--png", dir, "Is a directory"},
        {"--png", file("missing/out.png"), "No such file or directory"},
        {"--png", file("ro/out.png"), "Read-only file system", true},
        // The PNG writer removes what it fails to write: a device is not given to it.
        {"--png", "/dev/full", "not a regular file"},
        // Judged without opening it: an open would wait for a reader.
        {"--png", file("fifo"), "not a regular file"},
        {"--trace", dir, "Is a directory"},
        {"--trace", file("missing/trace.txt"), "No such file or directory"},
        {"--trace", file("ro/trace.txt"), "Read-only file system", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        if (c.needs_mount && !read_only.mounted()) {
            std::printf(
                "skipped: %s %s (no private mount namespace here: not root, or in a chroot)\n",
                c.option, c.path.c_str());
            continue;
        }
        // The other file, a good place, must not be written either.
        const std::string other = file(c.option == std::string("--png") ? "t.txt" : "o.png");
        std::string err;
        int status = run_to_end({SIM, "--virtual-time", "--run-ms", "500", c.option, c.path,
                                 c.option == std::string("--png") ? "--trace" : "--png", other},
                                EXIT_MS, nullptr, &err);
        EXPECT_EQ(status, 64) << err;
        EXPECT_EQ(err.rfind("pelian-sim: cannot write " + std::string(c.option) + " " + c.path +
                                ": " + c.reason + "; usage: ",
                            0),
                  0u)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(std::filesystem::exists(other));
        EXPECT_FALSE(std::filesystem::exists(file("missing")));
    }
    // A file that is there keeps what it holds until the PNG replaces it.
    std::ofstream(file("old.png")) << "old";
    std::string err;
    EXPECT_EQ(run_to_end({SIM, "--mode", "hdmi", "--png", file("old.png")}, EXIT_MS, nullptr, &err),
              2)
        << err;
    EXPECT_EQ(read_file(file("old.png")), "old");
}

// A trace or a PNG that fails while it is written: one line with the reason, then the summary
// on a line of its own, and exit status 3, unless the program's own status is another failure.
TEST_F(E2e, OutputThatFailsWhileWrittenEndsWithStatus3) {
    std::string err;
    int status = run_to_end({SIM, "--virtual-time", "--run-ms", "500", "--trace", "/dev/full"},
                            EXIT_MS, nullptr, &err);
    EXPECT_EQ(status, 3) << err;
    EXPECT_NE(err.find("\nsim: trace cut short: cannot write /dev/full: No space left on device\n"
                       "sim: exit=3 yoffset=0 pans="),
              std::string::npos)
        << err;

    status = run_to_end({SIM, "--virtual-time", "--mode", "hdmi", "--trace", "/dev/full"}, EXIT_MS,
                        nullptr, &err);
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find("\nsim: trace cut short: cannot write /dev/full: No space left on device\n"
                       "sim: exit=2 "),
              std::string::npos)
        << err;

    // A full disk under a long path: the line is whole, and the summary starts a line of its own.
    SmallMount full(file("full"), false);
    if (!full.mounted())
        GTEST_SKIP() << "no private mount namespace here: not root, or in a chroot";
    std::string folder = file("full/") + std::string(200, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string png = folder + "/" + std::string(200, 'p') + ".png";
    status = run_to_end({SIM, "--virtual-time", "--run-ms", "500", "--png", png}, EXIT_MS, nullptr,
                        &err);
    EXPECT_EQ(status, 3) << err;
    EXPECT_NE(err.find("\nsim: no PNG written: cannot write " + png +
                       ": No space left on device\nsim: exit=3 yoffset=0 pans="),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(png));
}

// --png replaces its file only with a whole picture: a write that fails leaves the file as it
// was and nothing of the run's own beside it; through a symbolic link the link stays a link.
// --trace streams to whatever it is given that takes a write, standard error included.
TEST_F(E2e, OutputsNeverDestroyWhatWasThere) {
    std::ofstream(file("target.png")) << "old";
    std::filesystem::create_symlink("target.png", file("link.png"));
    std::string err;
    EXPECT_EQ(run_to_end({SIM, "--virtual-time", "--run-ms", "500", "--png", file("link.png"),
                          "--trace", "/dev/stderr"},
                         EXIT_MS, nullptr, &err),
              0)
        << err;
    EXPECT_TRUE(std::filesystem::is_symlink(file("link.png")));
    RgbImage img;
    EXPECT_TRUE(png_read_rgb(file("target.png"), &img));
    EXPECT_NE(err.find("pwm7/enable"), std::string::npos) << err;

    SmallMount full(file("full"), false);
    if (!full.mounted())
        GTEST_SKIP() << "no private mount namespace here (not root, or in a chroot): the full disk "
                        "is not played";
    std::ofstream(file("full/shot.png")) << "old";
    std::filesystem::create_symlink(file("full/shot.png"), file("to-full.png"));
    for (const std::string& png : {file("full/shot.png"), file("to-full.png")}) {
        SCOPED_TRACE(png);
        int status = run_to_end({SIM, "--virtual-time", "--run-ms", "500", "--png", png}, EXIT_MS,
                                nullptr, &err);
        EXPECT_EQ(status, 3) << err;
        EXPECT_NE(
            err.find("\nsim: no PNG written: cannot write " + png + ": No space left on device\n"),
            std::string::npos)
            << err;
        EXPECT_EQ(read_file(file("full/shot.png")), "old");
        std::vector<std::string> there;
        for (const auto& e : std::filesystem::directory_iterator(file("full")))
            there.push_back(e.path().filename());
        EXPECT_EQ(there, std::vector<std::string>{"shot.png"});
    }
    EXPECT_TRUE(std::filesystem::is_symlink(file("to-full.png")));
}

TEST_F(E2e, HoldingPlayEndsTheProgramWithTheBuzzerTrace) {
    const std::string trace = file("trace.txt");
    std::string err;
    // --run-ms only as a backstop: the gesture must end it first.
    int status = run_to_end(
        {SIM, "--virtual-time", "--keys", "play@500-4000", "--run-ms", "9000", "--trace", trace},
        EXIT_MS, nullptr, &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(sim_line(err).rfind("sim: exit=0 yoffset=0 ", 0), 0u) << err;
    EXPECT_NE(sim_line(err).find("buzzer=off"), std::string::npos);
    std::string t = read_file(trace);
    // The hold tone starts at 400 Hz, the final beep is 1700 Hz, then the channel goes quiet:
    // each period with its pitch beside it.
    size_t hold = t.find("period 2500000 (400 Hz)");
    size_t beep = t.find("period 588235 (1700 Hz)");
    ASSERT_NE(hold, std::string::npos) << t.substr(0, 2000);
    ASSERT_NE(beep, std::string::npos);
    EXPECT_LT(hold, beep);
    EXPECT_NE(t.find("pwm7/enable", beep), std::string::npos);
    // The lines count ms from the program's start, the clock of the key script: the first event
    // is at 0, and the exit came from the gesture held from 500 ms, 3 s later.
    long first_ms = -1, beep_ms = -1;
    std::sscanf(t.c_str(), "%ld", &first_ms);
    std::sscanf(t.c_str() + t.rfind('\n', beep) + 1, "%ld", &beep_ms);
    EXPECT_EQ(first_ms, 0);
    EXPECT_GE(beep_ms, 3500);
    EXPECT_LT(beep_ms, 4000);
}

TEST_F(E2e, FiftyFailedPansEndInTheSafeExit) {
    std::string err;
    int status = run_to_end({SIM, "--virtual-time", "--fail-pans", "50", "--run-ms", "30000"},
                            EXIT_MS, nullptr, &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("PAN keeps failing — SAFE EXIT (PAN0)\n"), std::string::npos) << err;
    EXPECT_EQ(sim_line(err), "sim: exit=0 yoffset=0 pans=0/50 gui-page=intact buzzer=off");
}

// The goggles' two displays, and the scale of the logical screen on each.
struct SizeCase {
    const char* size;
    int width, height;
    double scale;
};
constexpr SizeCase SIZES[] = {{"1920x1080", 1920, 1080, 1.5}, {"1280x720", 1280, 720, 1.0}};

TEST_F(E2e, PngHoldsTheLastFrameAtDeviceResolution) {
    for (const SizeCase& c : SIZES) {
        SCOPED_TRACE(c.size);
        const std::string png = file("last.png");
        std::string err;
        int status =
            run_to_end({SIM, "--virtual-time", "--size", c.size, "--run-ms", "1000", "--png", png},
                       EXIT_MS, nullptr, &err);
        ASSERT_EQ(status, 0) << err;
        RgbImage img;
        ASSERT_TRUE(png_read_rgb(png, &img));
        ASSERT_EQ(img.width, c.width);
        ASSERT_EQ(img.height, c.height);
        // Cleared page, the cyan border 4 logical pixels wide at (16, 12), the grey banner.
        EXPECT_EQ(img.color(c.width - 1, c.height - 1), RGB_BG);
        Box top = device_box(c.scale, BORDER_X, BORDER_Y, BORDER_W, BORDER_THICK);
        EXPECT_EQ(img.color((top.x0 + top.x1) / 2, top.y0), RGB_CYAN);
        EXPECT_EQ(img.color((top.x0 + top.x1) / 2, top.y1 - 1), RGB_CYAN);
        EXPECT_EQ(img.color((top.x0 + top.x1) / 2, top.y1), RGB_BG);
        EXPECT_EQ(img.color(top.x0 - 1, top.y0), RGB_BG);
        EXPECT_EQ(count_color(img, banner_box(c.scale), RGB_GREEN), 0);
    }
}

// --- with the link peers ---

TEST_F(E2eLive, RcLinkSenderIsAckedAndShownAsReceivingRc) {
    const std::string png = file("rc.png");
    const std::string trace = file("rc.trace");
    Child sim({SIM, "--png", png, "--trace", trace});
    ASSERT_TRUE(sim.wait_for_err("rclink: bound 0.0.0.0:26355", START_MS)) << sim.err();
    // From 127.0.0.2, a sender on the network rather than the goggles' own mirror.
    std::string out, err;
    int status = run_to_end(
        {SEND, "--bind", "127.0.0.2", "--count", "100", "--rate", "100", "--sweep", "2000"},
        EXIT_MS, &out, &err);
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_EQ(out.rfind("rclink-send: sent 100 acked 100 bad 0 unacked 0 rtt median ", 0), 0u)
        << out;
    // Two frames drawn after the last ack, both within the sample's 2 s of freshness.
    ASSERT_TRUE(wait_for_frames(trace, 2, START_MS)) << sim.err();
    sim.signal(SIGTERM);
    ASSERT_EQ(sim.wait_exit(EXIT_MS), 0) << sim.err();
    RgbImage img;
    ASSERT_TRUE(png_read_rgb(png, &img)) << sim.err();
    EXPECT_GT(count_color(img, banner_box(1.5), RGB_GREEN), 100);
    EXPECT_EQ(banner_chars(img, 1.5, RGB_GREEN), 12); // "Receiving RC"
}

// Values past the monitor's scale, sent on request: the monitor drops each such packet unacked,
// takes the in-scale ones between them, and the sender's summary counts what got no ack.
TEST_F(E2eLive, RcLinkSenderCountsThePacketsTheMonitorRejects) {
    Child sim({SIM});
    ASSERT_TRUE(sim.wait_for_err("rclink: bound 0.0.0.0:26355", START_MS)) << sim.err();
    std::string out, err;
    int status = run_to_end({SEND, "--send-rejected", "--channels", "0,10001", "--count", "5",
                             "--rate", "100", "--ack-wait", "300"},
                            EXIT_MS, &out, &err);
    EXPECT_EQ(status, 1) << out << err;
    EXPECT_EQ(out, "rclink-send: sent 5 acked 0 bad 0 unacked 5 rtt median - p99 -\n") << err;
    EXPECT_NE(err.find("rclink-send: 5 packets unacked: --send-rejected values past +-10000 are "
                       "the monitor's to reject\n"),
              std::string::npos)
        << err;
    // The same sender within the scale is taken.
    status = run_to_end(
        {SEND, "--send-rejected", "--channels", "0,10000", "--count", "5", "--rate", "100"},
        EXIT_MS, &out, &err);
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_EQ(out.rfind("rclink-send: sent 5 acked 5 bad 0 unacked 0 rtt median ", 0), 0u) << out;
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(EXIT_MS), 0) << sim.err();
}

// --- the sender's judgement of the acks, against a receiver that answers wrongly on purpose ---

enum AckFault { ACK_GOOD, ACK_BAD_CRC, ACK_OLD_SEQ, ACK_SAME_COUNT, ACK_LATE_FIRST, ACK_NONE };

struct AckCase {
    const char* name;
    AckFault fault; // what the answer to packet 5 does wrong (ACK_BAD_CRC: every answer)
    int status;
    const char* summary;
};

// Answers each RcLinkPacket on 127.0.0.1:26399 as the goggles would, but for the fault.
void answer_packets(int fd, AckFault fault, const std::atomic<bool>* stop) {
    uint32_t accepted = 0;
    uint16_t prev_seq = 0;
    while (!*stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        uint8_t pkt[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n != static_cast<ssize_t>(RC_PACKET_LEN)) continue;
        uint16_t seq = le16(pkt + 6);
        ++accepted;
        uint8_t ack[RC_ACK_LEN];
        bool fifth = accepted == 5;
        if (fifth && fault == ACK_NONE) continue;
        uint16_t echo = fifth && fault == ACK_OLD_SEQ ? prev_seq : seq;
        uint32_t count = fifth && fault == ACK_SAME_COUNT ? accepted - 1 : accepted;
        int first = accepted == 1 || (fifth && fault == ACK_LATE_FIRST);
        rc_ack_build(echo, count, first, ack);
        if (fault == ACK_BAD_CRC) ack[13] ^= 0x01;
        sendto(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), len);
        prev_seq = seq;
    }
}

TEST_F(E2e, SenderCountsEveryWrongAckAndFailsUnlessAllAreGood) {
    const AckCase cases[] = {
        {"all good", ACK_GOOD, 0, "sent 10 acked 10 bad 0 unacked 0 rtt median "},
        {"broken CRC", ACK_BAD_CRC, 1, "sent 10 acked 0 bad 10 unacked 10 rtt median - p99 -"},
        {"seq of an acked packet", ACK_OLD_SEQ, 1, "sent 10 acked 9 bad 1 unacked 1 "},
        {"count not growing", ACK_SAME_COUNT, 1, "sent 10 acked 9 bad 1 unacked 1 "},
        {"first flag late", ACK_LATE_FIRST, 1, "sent 10 acked 9 bad 1 unacked 1 "},
        {"one unanswered", ACK_NONE, 1, "sent 10 acked 9 bad 0 unacked 1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(26399);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::atomic<bool> stop{false};
        std::thread receiver(answer_packets, fd, c.fault, &stop);
        std::string out, err;
        int status = run_to_end({SEND, "--to", "127.0.0.1:26399", "--count", "10", "--rate", "200",
                                 "--ack-wait", "300"},
                                EXIT_MS, &out, &err);
        stop = true;
        receiver.join();
        close(fd);
        EXPECT_EQ(status, c.status) << out << err;
        EXPECT_NE(out.find("rclink-send: " + std::string(c.summary)), std::string::npos) << out;
    }
}

// The broker's input as the program shows it: both profiles live, and input held back.
TEST_F(E2eLive, BrokerInputReachesTheBanner) {
    struct BrokerCase {
        std::vector<std::string> args;
        uint32_t color;
        int chars;
    } cases[] = {
        {{"--hold", "A"}, RGB_GREEN, 17},     // "Receiving Gamepad"
        {{"--profile", "rc"}, RGB_GREEN, 12}, // "Receiving RC"
        {{"--no-feeder"}, RGB_GREY, 22},      // "Waiting for controller": blocked records only
        {{"--blocked"}, RGB_GREY, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {BROKER};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child broker(argv);
        ASSERT_TRUE(broker.wait_for_err("pelian-broker: on 127.0.0.1:26356", START_MS))
            << broker.err();
        // Shared input counts as live only while its stamp is under 250 ms old, so a run that
        // the machine stalls for longer right at the stop shows the loss instead; such a stall
        // gets two more runs. A program that never shows the expected banner fails all three.
        int chars = 0;
        for (int attempt = 1; attempt <= 3 && chars != c.chars; ++attempt) {
            const std::string png = file("broker.png");
            const std::string trace = file("broker.trace");
            Child sim({SIM, "--png", png, "--trace", trace});
            ASSERT_TRUE(sim.wait_for_err("fb0: ", START_MS)) << sim.err();
            ASSERT_TRUE(broker.wait_for_err("pelian-broker: subscriber 127.0.0.1:", START_MS))
                << broker.err();
            // Frames drawn once the broker had the subscription and its datagrams flowed.
            ASSERT_TRUE(wait_for_frames(trace, 3, START_MS)) << sim.err();
            sim.signal(SIGTERM);
            ASSERT_EQ(sim.wait_exit(EXIT_MS), 0) << sim.err();
            RgbImage img;
            ASSERT_TRUE(png_read_rgb(png, &img)) << sim.err();
            chars = banner_chars(img, 1.5, c.color);
            if (chars != c.chars) std::fprintf(stderr, "run %d: another banner\n", attempt);
        }
        EXPECT_EQ(chars, c.chars);
        broker.signal(SIGTERM);
        EXPECT_EQ(broker.wait_exit(EXIT_MS), 0);
        EXPECT_NE(broker.out().find("pelian-broker: subscribers "), std::string::npos);
    }
}

// --- the product binary on a machine without goggles ---

TEST_F(E2e, MonitorRefusesWithoutTheVideoChipTransport) {
    struct stat st {};
    if (stat("/dev/remote_i2c", &st) == 0) GTEST_SKIP() << "this machine has the goggles' driver";
    std::string out, err;
    EXPECT_EQ(run_to_end({MONITOR}, EXIT_MS, &out, &err), 2);
    EXPECT_EQ(err, "mode_gate: brak transportu i2c — ODMOWA\n");
    EXPECT_EQ(out, "");
}

// --- the live window ---

// Built with SDL2 the window needs a display and says there is none; built without SDL2 it says
// that instead. Either way the simulator runs on, headless.
TEST_F(E2e, WindowWithoutADisplayRunsHeadless) {
    const char* expect = PELIAN_SIM_HAS_WINDOW
                             ? "sim: no window (no display) - running headless\n"
                             : "sim: built without SDL2 - no window, running headless\n";
    for (const char* option : {"--window", "--window-full-size"}) {
        SCOPED_TRACE(option);
        Child sim({SIM, option, "--virtual-time", "--run-ms", "500"},
                  {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
        EXPECT_EQ(sim.wait_exit(EXIT_MS), 0) << sim.err();
        EXPECT_NE(sim.err().find(expect), std::string::npos) << sim.err();
        EXPECT_EQ(sim_line(sim.err()).rfind("sim: exit=0 ", 0), 0u);
    }
}

#if PELIAN_TEST_X11

// The title line, in white: 21 characters for "PELIAN  INPUT MONITOR", 19 for
// "PELIAN  DIAGNOSTICS".
constexpr int TITLE_MONITOR = 21;
constexpr int TITLE_DIAGNOSTICS = 19;
int title_chars(const RgbImage& img, double scale) {
    return text_chars(img, scale, CONTENT_X, TITLE_Y, RGB_WHITE);
}

// "" when the images are the same size and equal pixel for pixel; else what differs.
std::string image_difference(const RgbImage& got, const RgbImage& want) {
    char text[200];
    if (got.width != want.width || got.height != want.height) {
        std::snprintf(text, sizeof text, "%dx%d, expected %dx%d", got.width, got.height, want.width,
                      want.height);
        return text;
    }
    long differ = 0;
    int fx = 0, fy = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.color(x, y) != want.color(x, y) && differ++ == 0) {
                fx = x;
                fy = y;
            }
    if (differ == 0) return "";
    std::snprintf(text, sizeof text,
                  "%ld pixels differ, the first at (%d, %d): %06X, expected %06X", differ, fx, fy,
                  got.color(fx, fy), want.color(fx, fy));
    return text;
}

// The simulator's window in an X server of the test's own: 1920x1080, room for either
// framebuffer size at one window pixel per device pixel.
// A window capture as a PNG, to look at: always into $PELIAN_WINDOW_CAPTURES when it is set,
// and on a mismatch into a folder that outlives the test. Returns where it went.
std::string keep_capture(const RgbImage& img, const std::string& name, bool mismatch) {
    std::string dir;
    if (const char* d = std::getenv("PELIAN_WINDOW_CAPTURES"); d && *d) {
        dir = d;
    } else if (mismatch) {
        char tmpl[] = "/tmp/pelian_window_XXXXXX";
        if (!mkdtemp(tmpl)) return "";
        dir = tmpl;
    } else {
        return "";
    }
    std::vector<uint32_t> argb(img.rgb.size() / 3);
    for (size_t i = 0; i < argb.size(); ++i)
        argb[i] = 0xFF000000u | img.color(int(i % img.width), int(i / img.width));
    std::string path = dir + "/" + name + ".png";
    return png_write_page(path.c_str(), argb.data(), img.width, img.width, img.height) ? path : "";
}

class E2eWindow : public E2e {
  protected:
    std::unique_ptr<XServer> x;
    void SetUp() override {
        E2e::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!PELIAN_SIM_HAS_WINDOW)
            GTEST_SKIP() << "pelian-sim was built without SDL2 (libsdl2-dev): it has no window";
        std::string xvfb = find_on_path("Xvfb");
        if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        x = std::make_unique<XServer>(xvfb, 1920, 1080, START_MS);
        ASSERT_TRUE(x->connected()) << "Xvfb: " << x->log();
    }

    // The simulator's window once it shows the program's frames (SDL maps it before it shows
    // anything), or 0.
    unsigned long await_window(Child& sim) {
        if (!sim.wait_for_err("sim: window shows the program's frames\n", START_MS)) return 0;
        return x->find_window("pelian-sim");
    }
    std::vector<std::string> window_env() const {
        return {"DISPLAY=" + x->display(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    }

    // Polls the window's title line until it reads `chars` characters; the window redraws
    // about every 33 ms.
    bool wait_for_title(unsigned long window, double scale, int chars) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_MS);
        int rows = text_box(scale, CONTENT_X, TITLE_Y).y1;
        for (;;) {
            RgbImage img;
            if (x->capture(window, &img, rows) && title_chars(img, scale) == chars) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            usleep(10 * 1000);
        }
    }
};

// What the window shows is the frame the PNG holds, pixel for pixel; MIDDLE typed into it
// switches the view, and holding PLAY leaves through the exit gesture.
TEST_F(E2eWindow, ShowsTheFramesAndTakesTheKeys) {
    for (const SizeCase& c : SIZES) {
        SCOPED_TRACE(c.size);
        const std::string png = file("last.png");
        Child sim({SIM, "--window-full-size", "--size", c.size, "--png", png}, window_env());
        unsigned long window = await_window(sim);
        ASSERT_NE(window, 0u) << sim.err();
        // Waiting for a controller, nothing on the screen changes from one frame to the next,
        // so this is already the frame the PNG holds at the end.
        RgbImage first;
        ASSERT_TRUE(x->capture(window, &first));
        ASSERT_EQ(first.width, c.width);
        ASSERT_EQ(first.height, c.height);
        EXPECT_EQ(title_chars(first, c.scale), TITLE_MONITOR);

        // MIDDLE to the diagnostics, then back: each press held until the window shows it.
        x->focus(window);
        for (int title : {TITLE_DIAGNOSTICS, TITLE_MONITOR}) {
            ASSERT_TRUE(x->key("m", true));
            EXPECT_TRUE(wait_for_title(window, c.scale, title)) << title << " " << sim.err();
            ASSERT_TRUE(x->key("m", false));
        }
        RgbImage last;
        ASSERT_TRUE(x->capture(window, &last));

        ASSERT_TRUE(x->key("p", true));
        int status = sim.wait_exit(EXIT_MS);
        x->key("p", false);
        EXPECT_EQ(status, 0) << sim.err();
        std::string line = sim_line(sim.err());
        EXPECT_EQ(line.rfind("sim: exit=0 yoffset=0 pans=", 0), 0u) << line;
        EXPECT_NE(line.find(" gui-page=intact buzzer=off"), std::string::npos) << line;

        RgbImage shot;
        ASSERT_TRUE(png_read_rgb(png, &shot)) << sim.err();
        for (const auto& [img, name] : {std::pair{&first, "first"}, std::pair{&last, "last"}}) {
            std::string diff = image_difference(*img, shot);
            std::string kept = keep_capture(*img, std::string(c.size) + "-" + name, !diff.empty());
            EXPECT_EQ(diff, "") << "capture kept in " << kept;
        }
    }
}

// "" when each pixel of the half-size image is the average of its 2x2 block of the full one,
// within one level per channel; else what differs.
std::string half_size_difference(const RgbImage& half, const RgbImage& full) {
    char text[200];
    if (half.width != full.width / 2 || half.height != full.height / 2) {
        std::snprintf(text, sizeof text, "%dx%d, expected %dx%d", half.width, half.height,
                      full.width / 2, full.height / 2);
        return text;
    }
    long differ = 0;
    int fx = 0, fy = 0;
    uint32_t got = 0, want = 0;
    for (int y = 0; y < half.height; ++y)
        for (int x = 0; x < half.width; ++x) {
            uint32_t average = 0;
            bool off = false;
            for (int ch = 0; ch < 3; ++ch) {
                int sum = full.at(2 * x, 2 * y)[ch] + full.at(2 * x + 1, 2 * y)[ch] +
                          full.at(2 * x, 2 * y + 1)[ch] + full.at(2 * x + 1, 2 * y + 1)[ch];
                average = average << 8 | static_cast<uint32_t>((sum + 2) / 4);
                off = off || std::abs(half.at(x, y)[ch] - (sum + 2) / 4) > 1;
            }
            if (off && differ++ == 0) {
                fx = x;
                fy = y;
                got = half.color(x, y);
                want = average;
            }
        }
    if (differ == 0) return "";
    std::snprintf(text, sizeof text,
                  "%ld pixels differ, the first at (%d, %d): %06X, the block's average %06X",
                  differ, fx, fy, got, want);
    return text;
}

// The title while PLAY is held: the time held and the buzzer's pitch; false for another title.
bool hold_title(const std::string& title, double* held_s, int* hz) {
    int whole = 0, tenths = 0, n = 0;
    if (std::sscanf(title.c_str(), "pelian-sim - PLAY held %d.%d / 3 s - buzzer %d Hz%n", &whole,
                    &tenths, hz, &n) != 3 ||
        n != static_cast<int>(title.size()))
        return false;
    *held_s = whole + tenths / 10.0;
    return true;
}

// The default window, half the framebuffer's size: each window pixel the average of its 2x2
// device pixels, compared with the PNG; its title shows the buzzer off, then, while PLAY is held,
// the time held of 3 s and the hold tone's pitch rising, until the gesture ends the program.
TEST_F(E2eWindow, HalfSizeAveragesEachBlockAndTitlesTheHoldAndTheBuzzer) {
    for (const SizeCase& c : SIZES) {
        SCOPED_TRACE(c.size);
        const std::string png = file("last.png");
        Child sim({SIM, "--window", "--size", c.size, "--png", png}, window_env());
        unsigned long window = await_window(sim);
        ASSERT_NE(window, 0u) << sim.err();
        // Waiting for a controller: the frame does not change, so it is the one the PNG holds.
        RgbImage first;
        ASSERT_TRUE(x->capture(window, &first));
        EXPECT_EQ(x->title(window), "pelian-sim - buzzer off");

        x->focus(window);
        ASSERT_TRUE(x->key("p", true));
        std::vector<std::pair<double, int>> seen; // (held, Hz) as each new title showed them
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_MS);
        // Every title until the gesture ends the program (the wait reads its output, and is the
        // pause between two looks).
        for (std::string last;
             !sim.wait_for_err("sim: exit=", 10) && std::chrono::steady_clock::now() < end;) {
            std::string title = x->title(window);
            double held = 0;
            int hz = 0;
            if (title != last && hold_title(title, &held, &hz)) seen.emplace_back(held, hz);
            last = title;
        }
        int status = sim.wait_exit(EXIT_MS);
        x->key("p", false);
        EXPECT_EQ(status, 0) << sim.err();
        ASSERT_GE(seen.size(), 2u) << sim.err();
        // The hold tone rises from 400 Hz (1500 at most), and the final beep is 1700 Hz.
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(seen[i].second, 400);
            EXPECT_LE(seen[i].second, 1700);
            if (i == 0) continue;
            EXPECT_GE(seen[i].first, seen[i - 1].first);
            EXPECT_GE(seen[i].second, seen[i - 1].second);
        }
        EXPECT_LT(seen.front().first, 1.0);
        EXPECT_GE(seen.back().first, 2.5);

        RgbImage shot;
        ASSERT_TRUE(png_read_rgb(png, &shot)) << sim.err();
        EXPECT_EQ(first.width, c.width / 2);
        EXPECT_EQ(first.height, c.height / 2);
        std::string diff = half_size_difference(first, shot);
        std::string kept = keep_capture(first, std::string(c.size) + "-half", !diff.empty());
        EXPECT_EQ(diff, "") << "capture kept in " << kept;
    }
}

#else

TEST(E2eWindow, ShowsTheFramesAndTakesTheKeys) {
    GTEST_SKIP() << "built without libX11/libXtst (libx11-dev, libxtst-dev)";
}

TEST(E2eWindow, HalfSizeAveragesEachBlockAndTitlesTheHoldAndTheBuzzer) {
    GTEST_SKIP() << "built without libX11/libXtst (libx11-dev, libxtst-dev)";
}

#endif

} // namespace

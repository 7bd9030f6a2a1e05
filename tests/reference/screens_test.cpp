// The screens that matter, each brought about through the goggles' own inputs (datagrams to the
// program's ports, keys through the ADC, the network the program finds) on the emulated goggles
// in virtual time, read from the framebuffer's memory as the display shows it and compared pixel
// for pixel with its reference under tests/reference/ (see reference_image.h; regenerate on
// purpose with PELIAN_UPDATE_REFERENCES=1).
//
// Only the Goggles class below knows how the program is started and stepped; the scenes speak
// to it through inputs alone.
#include "app/monitor.h"
#include "emu/emu.h"
#include "link/packet.h"
#include "peers/packets.h"
#include "reference_image.h"
#include "test_program.h"
#include "testkit/netns.h"
#include "udp.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

// The goggles' fixed ports, as the peers know them.
constexpr uint16_t LEGACY_PORT = 26355;
constexpr uint16_t BROKER_PORT_NO = 26356;
// The address the references were made with.
constexpr char REFERENCE_WEB_ADDRESS[] = "pelian.example";
// How long a peer waits for the program's socket to hold what it sent, or for the program's
// subscription: a bound on a loaded machine, not a pause.
constexpr int DELIVERY_TIMEOUT_MS = 10000;

// The descriptor of this process bound to ip:port (the program's own socket), or -1.
int socket_bound_to(const char* ip, uint16_t port) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    in_addr want{};
    inet_pton(AF_INET, ip, &want);
    while (dirent* e = readdir(dir)) {
        int fd = std::atoi(e->d_name);
        if (fd < 0 || fd == dirfd(dir) || e->d_name[0] == '.') continue;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
            a.sin_family == AF_INET && a.sin_addr.s_addr == want.s_addr &&
            ntohs(a.sin_port) == port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Waits until the program's socket has a datagram waiting: loopback delivery may be finished
// by the kernel a moment after the send returns, and the pass that follows must find it.
::testing::AssertionResult delivered(int fd) {
    if (fd < 0) return ::testing::AssertionFailure() << "the program has no such socket";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, DELIVERY_TIMEOUT_MS) == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no datagram reached the program's socket";
}

// The program on emulated goggles of one size, in virtual time from a fixed start.
class Goggles {
  public:
    Goggles(int width, int height) : width_(width), height_(height) {
        emu_fb_set_size(&program_.goggles.fb, static_cast<uint32_t>(width),
                        static_cast<uint32_t>(height));
        // A driver that waits for the vertical blank: each frame takes 3 ms of the clock, so
        // the diagnostics view's render figures are not all zero.
        program_.goggles.fb.pan_delay_us = 3000;
        // The references' footer, whatever address this build was given.
        program_.web_address = REFERENCE_WEB_ADDRESS;
    }
    Goggles(const Goggles&) = delete;
    Goggles& operator=(const Goggles&) = delete;

    // A key script in ms since start, as pelian-sim --keys takes it.
    void keys(const char* script) {
        ASSERT_TRUE(emu_adc_add_keys(&program_.goggles.adc, script)) << script;
    }
    // Start-up, which must let the loop run.
    void start() { ASSERT_EQ(monitor_start(&program_), 0); }
    // One pass of the loop; none once the scene has failed.
    void pass() {
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(loop_pass(&program_, emu_now_ms(program_.goggles)), PassOutcome::GoOn);
    }
    const EmuGoggles& goggles() const { return program_.goggles; }
    // Milliseconds of virtual time since start.
    int64_t ms() const { return emu_clock_us(program_.goggles) / 1000 - EMU_DEFAULT_START_MS; }

    // The page on screen, as the display shows it.
    std::vector<uint32_t> screen() const {
        const EmuFbStats& st = program_.goggles.fb_model.stats;
        const uint8_t* mem = emu_fb_memory(program_.goggles.fb_model);
        EXPECT_GT(st.frame_pans_ok, 0) << "no frame reached the screen";
        std::vector<uint32_t> page(size_t(width_) * height_);
        if (!mem || st.frame_pans_ok == 0) return page;
        const size_t line = program_.goggles.fb.fix.line_length;
        for (int y = 0; y < height_; ++y)
            std::memcpy(&page[size_t(y) * width_], mem + (size_t(st.yoffset) + y) * line,
                        size_t(width_) * 4);
        return page;
    }

  private:
    // Made first, on freshly reset goggles; when it goes, its sockets close and the stop
    // signals have their default action again.
    TestProgram program_;
    int width_ = 0;
    int height_ = 0;
};

// A legacy RC-LINK sender at a fixed address and port (the diagnostics view shows both).
struct LegacySender {
    UdpSocket socket;
    RcSample sample;

    LegacySender(const char* ip, uint16_t port, std::initializer_list<int16_t> channels)
        : socket(ip, port) {
        EXPECT_TRUE(socket.ok()) << ip << ":" << port;
        int i = 0;
        for (int16_t v : channels) sample.channels[i++] = v;
        sample.seq = 700;
    }
    void send() {
        uint8_t buf[RC_PACKET_LEN];
        peer_build_rc_packet(sample, buf);
        ++sample.seq;
        ASSERT_TRUE(socket.send_to("127.0.0.1", LEGACY_PORT, buf, sizeof buf));
        ASSERT_TRUE(delivered(socket_bound_to("0.0.0.0", LEGACY_PORT)));
        uint8_t ack[64];
        while (socket.recv(ack, sizeof ack, 0) >= 0) {
        }
    }
};

// The shared-input broker: answers the program's subscription with records stamped by the
// goggles' clock.
struct Broker {
    UdpSocket socket{"127.0.0.1", BROKER_PORT_NO};
    uint16_t subscriber = 0;
    InputRecord record;

    Broker() { EXPECT_TRUE(socket.ok()); }
    // The program subscribes on its first pass.
    void await_subscription() {
        uint8_t buf[16];
        UdpFrom from;
        long n = socket.recv(buf, sizeof buf, DELIVERY_TIMEOUT_MS, &from);
        ASSERT_EQ(n, 4);
        ASSERT_EQ(std::memcmp(buf, "PNSB", 4), 0);
        subscriber = from.port;
    }
    void send(const EmuGoggles& goggles) {
        ASSERT_NE(subscriber, 0) << "no subscription yet";
        uint8_t buf[16];
        while (socket.recv(buf, sizeof buf, 0) >= 0) { // renewals
        }
        uint8_t d[BROKER_DATAGRAM_LEN];
        peer_build_broker_datagram(static_cast<uint32_t>(emu_now_ms(goggles)), record, d);
        ++record.seq;
        ASSERT_TRUE(socket.send_to("127.0.0.1", subscriber, d, sizeof d));
        ASSERT_TRUE(delivered(socket_bound_to("127.0.0.1", subscriber)));
    }
};

// Button bits in the order of the packets.
enum : uint16_t { A = 1u << 0, R1 = 1u << 5, L2 = 1u << 6 };
enum : int { BTN_A = 0, BTN_B = 1, BTN_X = 2, BTN_START = 9, BTN_UP = 12 };

// The program started; its first pass subscribes to the broker, which takes the subscription.
void start_subscribed(Goggles& g, Broker& broker) {
    g.start();
    g.pass();
    broker.await_subscription();
}

// Scenes. Each runs the loop pass by pass for as long as it needs; every input is given before
// the pass that is to take it. The diagnostics variants press MIDDLE early on.

constexpr char MIDDLE_PRESS[] = "middle@300-400";

void run_until(Goggles& g, int64_t end_ms, const std::function<void(int pass)>& before_pass) {
    for (int pass = 0; g.ms() < end_ms; ++pass) {
        before_pass(pass);
        if (::testing::Test::HasFatalFailure()) return;
        g.pass();
    }
}

void idle(Goggles& g, int64_t end_ms) {
    run_until(g, end_ms, [](int) {});
}

// Nothing on either link.
void waiting(Goggles& g) {
    g.start();
    idle(g, 300);
}

// RC-LINK from the network: every fourth pass, so the packet's age on screen is not always 0.
// The first pass binds the program's socket; packets come from the second on.
void rc_direct(Goggles& g) {
    LegacySender sender("127.0.0.2", 5000, {3000, -6000, 8000, -2500, 10000, -10000, 134, -1});
    g.start();
    run_until(g, 1200, [&](int pass) {
        if (pass % 4 == 1) sender.send();
    });
}

// The same link's copy from the goggles themselves, before the shared input ever worked.
void rc_mirror(Goggles& g) {
    LegacySender sender("127.0.0.1", 5001, {-7000, 4500, -10000, 9000, -133, 2000, 0, -10000});
    g.start();
    run_until(g, 1200, [&](int pass) {
        if (pass % 4 == 2) sender.send();
    });
}

// A gamepad over the shared input: sticks off centre, A, R1 and L2 held, and taps counted from
// the press counters advancing across the records of one session.
InputRecord gamepad_record() {
    InputRecord r;
    r.session = 0x5EC0A7;
    r.seq = 4000;
    r.flags = INPUT_FLAG_GAMEPAD;
    r.held = A | R1 | L2;
    r.axes[0] = 5000;        // LX
    r.axes[1] = -2500;       // LY
    r.axes[2] = -10000;      // RX
    r.axes[3] = 7500;        // RY
    r.counters[BTN_A] = 250; // wraps past 255 as it counts on
    return r;
}

void advance_counters(InputRecord* r, int record) {
    if (record % 3 == 0) r->counters[BTN_A]++;
    if (record % 4 == 0) r->counters[BTN_B]++;
    if (record % 7 == 0) r->counters[BTN_X] += 2;
    if (record % 5 == 0) r->counters[BTN_START]++;
    if (record == 9) r->counters[BTN_UP] += 40;
}

void gamepad(Goggles& g) {
    Broker broker;
    broker.record = gamepad_record();
    start_subscribed(g, broker);
    int record = 0;
    run_until(g, 1200, [&](int pass) {
        if (pass % 2) return; // every other pass: ages of 0 and 20 ms
        advance_counters(&broker.record, record++);
        broker.send(g.goggles());
    });
}

// An RC controller over the shared input: channels with raw sticks beside them.
void rc_shared(Goggles& g) {
    Broker broker;
    InputRecord& r = broker.record;
    r.session = 0x0BADCAFE;
    r.seq = 65530; // wraps to 0 within the run
    const int16_t ch[CHANNEL_COUNT] = {-10000, 10000, 2500, -4000, 5000, 0, -5000, 9999};
    std::memcpy(r.channels, ch, sizeof ch);
    const int16_t axes[AXIS_COUNT] = {-3000, 6000, 8000, -8000};
    std::memcpy(r.axes, axes, sizeof axes);
    start_subscribed(g, broker);
    run_until(g, 600, [&](int) { broker.send(g.goggles()); });
}

// RC-LINK for a while, then silent past its 2000 ms window.
void lost_rc(Goggles& g) {
    LegacySender sender("127.0.0.2", 5000, {3000, -6000, 8000, -2500, 10000, -10000, 134, -1});
    g.start();
    run_until(g, 2800, [&](int pass) {
        if (pass % 4 == 1 && g.ms() < 400) sender.send();
    });
}

// The gamepad, then silent past the shared input's 250 ms window (and its 1000 ms heartbeat).
void lost_gamepad(Goggles& g) {
    Broker broker;
    broker.record = gamepad_record();
    start_subscribed(g, broker);
    int record = 0;
    run_until(g, 1800, [&](int) {
        if (g.ms() >= 600) return;
        advance_counters(&broker.record, record++);
        broker.send(g.goggles());
    });
}

// Every ephemeral port of the goggles' network is taken, so the shared input cannot bind its
// socket, and another program holds the legacy port: both NOTE lines.
void failed_and_busy(Goggles& g) {
    constexpr uint16_t ONLY_EPHEMERAL_PORT = 40000;
    FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "w");
    ASSERT_NE(range, nullptr) << "the network namespace's port range cannot be set";
    std::fprintf(range, "%u %u\n", ONLY_EPHEMERAL_PORT, ONLY_EPHEMERAL_PORT);
    ASSERT_EQ(std::fclose(range), 0);
    UdpSocket taken("127.0.0.1", ONLY_EPHEMERAL_PORT);
    UdpSocket holder("0.0.0.0", LEGACY_PORT);
    ASSERT_TRUE(taken.ok() && holder.ok());
    g.start();
    idle(g, 1200);
}

struct Scene {
    const char* name;
    void (*play)(Goggles&);
    bool diagnostics;
};

const Scene SCENES[] = {
    {"waiting", waiting, false},
    {"rc_direct", rc_direct, false},
    {"rc_direct_diag", rc_direct, true},
    {"rc_mirror", rc_mirror, false},
    {"rc_mirror_diag", rc_mirror, true},
    {"gamepad", gamepad, false},
    {"gamepad_diag", gamepad, true},
    {"rc_shared", rc_shared, false},
    {"lost_rc", lost_rc, false},
    {"lost_gamepad", lost_gamepad, false},
    {"failed_busy_diag", failed_and_busy, true},
};

struct Size {
    int width, height;
};
const Size SIZES[] = {{1920, 1080}, {1280, 720}};

void PrintTo(const Scene& scene, std::ostream* os) {
    *os << scene.name;
}
void PrintTo(const Size& size, std::ostream* os) {
    *os << size.width << "x" << size.height;
}

// The scene played on fresh goggles: the page on screen at its end.
std::vector<uint32_t> play(const Scene& scene, const Size& size) {
    Goggles g(size.width, size.height);
    if (scene.diagnostics) g.keys(MIDDLE_PRESS);
    // The program's own lines (start-up, binds, statistics) are not what is compared here.
    ::testing::internal::CaptureStderr();
    scene.play(g);
    std::vector<uint32_t> page;
    if (!::testing::Test::HasFatalFailure()) page = g.screen();
    ::testing::internal::GetCapturedStderr();
    return page;
}

std::string case_name(const Scene& scene, const Size& size) {
    return std::string(scene.name) + "_" + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

// Each case in a network of its own: nothing an earlier case bound or set reaches it.
template <typename Param> struct InFreshNetwork : ::testing::TestWithParam<Param> {
    void SetUp() override {
        if (!test_enter_new_netns())
            GTEST_SKIP() << "needs a network namespace of its own (root): the scenes bind the "
                            "goggles' fixed ports";
    }
};

using ReferenceScreen = InFreshNetwork<std::tuple<Scene, Size>>;

TEST_P(ReferenceScreen, MatchesItsReference) {
    const auto& [scene, size] = GetParam();
    std::vector<uint32_t> page = play(scene, size);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(page_matches_reference(case_name(scene, size), page.data(), size.width, size.width,
                                       size.height));
}

INSTANTIATE_TEST_SUITE_P(Screens, ReferenceScreen,
                         ::testing::Combine(::testing::ValuesIn(SCENES),
                                            ::testing::ValuesIn(SIZES)),
                         [](const ::testing::TestParamInfo<ReferenceScreen::ParamType>& info) {
                             return case_name(std::get<0>(info.param), std::get<1>(info.param));
                         });

// A reference is only worth having if the same inputs give the same page every time: nothing
// on screen may follow the host's clock, the ephemeral port or what an earlier scene left
// behind. Once per scene, at the smaller size.
using ReferenceScreenTwice = InFreshNetwork<Scene>;

TEST_P(ReferenceScreenTwice, TheSameInputsGiveTheSamePage) {
    const Size size{1280, 720};
    std::vector<uint32_t> first = play(GetParam(), size);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(test_enter_new_netns());
    std::vector<uint32_t> second = play(GetParam(), size);
    ASSERT_FALSE(HasFatalFailure());
    size_t differing = 0;
    for (size_t i = 0; i < first.size(); ++i) differing += first[i] != second[i];
    EXPECT_EQ(differing, 0u) << "pixels that differ between two plays of " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Screens, ReferenceScreenTwice, ::testing::ValuesIn(SCENES),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             return std::string(info.param.name);
                         });

// MIDDLE pressed twice through the keys: the diagnostics view comes, then goes, and the monitor
// view is back exactly as it was before the first press.
using ViewToggle = InFreshNetwork<Size>;

TEST_P(ViewToggle, MiddleTwiceBringsTheMonitorViewBack) {
    const Size size = GetParam();
    const std::string waiting =
        "waiting_" + std::to_string(size.width) + "x" + std::to_string(size.height);
    Goggles g(size.width, size.height);
    g.keys("middle@300-400,middle@600-700");
    ::testing::internal::CaptureStderr();
    g.start();
    idle(g, 250);
    std::vector<uint32_t> before = g.screen();
    idle(g, 550);
    std::vector<uint32_t> toggled = g.screen();
    idle(g, 900);
    std::vector<uint32_t> back = g.screen();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(
        page_matches_reference(waiting, before.data(), size.width, size.width, size.height));
    EXPECT_NE(toggled, before) << "the first press left the monitor view on screen";
    EXPECT_TRUE(page_matches_reference(waiting, back.data(), size.width, size.width, size.height));
}

INSTANTIATE_TEST_SUITE_P(Screens, ViewToggle, ::testing::ValuesIn(SIZES),
                         [](const ::testing::TestParamInfo<Size>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

} // namespace

/*
 * Checks how view_arbitrate() picks between the shared input and the legacy receiver, and what it
 * leaves in the ViewState. The table tests write both inputs' states by hand, make one pass and
 * compare the view; the stall test makes two passes over the same state. The ArbitrateShared tests
 * send real datagrams from a socket on the broker's port to an opened subscriber, so
 * shared_input_poll() works out sessions, counters and ages before arbitration sees them. A test
 * there ages its data by advancing the goggles' clock.
 */
#include "emu/emu.h"
#include "link/arbitration.h"
#include "link/rclink.h"
#include "link/shared_input.h"
#include "os/clock.h"
#include "peers/packets.h"
#include "udp.h"

#include <cctype>
#include <climits>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the screens are expected to get, by where it comes from.
enum Shows { SHOWS_SHARED, SHOWS_LEGACY, SHOWS_SAFE_RC, SHOWS_SAFE_GAMEPAD };

// Each value is different and the legacy ones are negative, so a swapped channel or one taken from
// the wrong source fails the comparison.
constexpr int16_t SHARED_CH[CHANNEL_COUNT] = {101, 102, 103, 104, 105, 106, 107, 108};
constexpr int16_t SHARED_AXES[AXIS_COUNT] = {-11, -12, -13, -14};
constexpr uint16_t SHARED_HELD = 0x8005;
constexpr int16_t LEGACY_CH[CHANNEL_COUNT] = {-201, -202, -203, -204, -205, -206, -207, -208};
constexpr int32_t EARLIER_AXES = 77; // what a legacy source must leave alone

constexpr int32_t NOW = 100000;
// INT32_MIN is also a possible clock value, so no case may use it as a real packet time.
constexpr int32_t NO_LEGACY = INT32_MIN; // marker: legacy receiver has no sample

struct ArbCase {
    const char* name;
    // before the pass
    int32_t profile_before, had_signal_before, ever_usable;
    // the shared input as the subscriber left it (age -1: never a datagram)
    bool shared_live, gamepad;
    // Liveness is given apart from the age: the row with blocked records only is 30 ms old and
    // still not live.
    int32_t shared_age;
    // the legacy receiver
    int32_t now, packet_ms;
    // With the same 10 ms old sample this makes the source LegacyMirror instead of LegacyDirect.
    // The mirror is refused once ever_usable is 1, while a direct peer still qualifies then.
    bool loopback;
    // expected
    Source source;
    // With no source, had_signal_before decides: 1 gives Lost, 0 gives Waiting.
    LinkState link_state;
    // A legacy source sets Rc even when profile_before is 2; with no source the earlier profile
    // stays and picks the safe values.
    Profile profile;
    // 1 when the shared input has had a datagram (age not -1) and no legacy source was chosen,
    // even if the axes are only the safe zeros.
    int32_t axes_valid;
    Shows shows;
    // Reported whichever source wins: 10 beneath a live shared input, 2001 when too old to use. It
    // is -1 without a sample, and 0 for one taken at NOW + 3, where the difference would be -3.
    int32_t legacy_age;
};

// Ages have to come from wrapping 32-bit subtraction, not from comparing times. With now at
// INT32_MIN + 400 and the packet at INT32_MAX - 99, 99 ms lead up to the wrap, 1 crosses it and
// 400 follow: 500 ms. The legacy limit is inclusive: 2000 ms passes, 2001 does not.
const ArbCase ARB_CASES[] = {
    {"nothing ever received", 1, 0, 0, false, false, -1, NOW, NO_LEGACY, false, //
     Source::None, LinkState::Waiting, Profile::Rc, 0, SHOWS_SAFE_RC, -1},
    {"shared live hides a fresh legacy stream", 1, 0, 0, true, false, 5, NOW, NOW - 10, false,
     Source::Shared, LinkState::Receiving, Profile::Rc, 1, SHOWS_SHARED, 10},
    {"shared gamepad comes up over legacy direct", 1, 1, 0, true, true, 5, NOW, NOW - 10, false,
     Source::Shared, LinkState::Receiving, Profile::Gamepad, 1, SHOWS_SHARED, 10},
    {"legacy direct while shared not live", 2, 0, 1, false, true, 400, NOW, NOW - 10, false,
     Source::LegacyDirect, LinkState::Receiving, Profile::Rc, 0, SHOWS_LEGACY, 10},
    {"loopback mirror before shared ever worked", 1, 0, 0, false, false, -1, NOW, NOW - 10, true,
     Source::LegacyMirror, LinkState::Receiving, Profile::Rc, 0, SHOWS_LEGACY, 10},
    {"loopback mirror barred once shared worked", 1, 1, 1, false, false, 600, NOW, NOW - 10, true,
     Source::None, LinkState::Lost, Profile::Rc, 1, SHOWS_SAFE_RC, 10},
    {"legacy 2000 ms old still qualifies", 1, 0, 0, false, false, -1, NOW, NOW - 2000, false,
     Source::LegacyDirect, LinkState::Receiving, Profile::Rc, 0, SHOWS_LEGACY, 2000},
    {"legacy 2001 ms old is lost", 1, 1, 0, false, false, -1, NOW, NOW - 2001, false, //
     Source::None, LinkState::Lost, Profile::Rc, 0, SHOWS_SAFE_RC, 2001},
    {"legacy taken after now was read", 1, 0, 0, false, false, -1, NOW, NOW + 3, false,
     Source::LegacyDirect, LinkState::Receiving, Profile::Rc, 0, SHOWS_LEGACY, 0},
    {"broker with blocked records only", 1, 0, 0, false, false, 30, NOW, NO_LEGACY, false,
     Source::None, LinkState::Waiting, Profile::Rc, 1, SHOWS_SAFE_RC, -1},
    {"gamepad session stopped keeps its profile", 2, 1, 1, false, true, 300, NOW, NO_LEGACY, false,
     Source::None, LinkState::Lost, Profile::Gamepad, 1, SHOWS_SAFE_GAMEPAD, -1},
    {"RC session over shared stopped", 1, 1, 1, false, false, 300, NOW, NO_LEGACY, false,
     Source::None, LinkState::Lost, Profile::Rc, 1, SHOWS_SAFE_RC, -1},
    // The clock wraps to negative after 24.8 days and through 0 after 49.7.
    {"legacy packet and now both negative", 1, 0, 0, false, false, -1, INT32_MIN + 900,
     INT32_MIN + 400, false, Source::LegacyDirect, LinkState::Receiving, Profile::Rc, 0,
     SHOWS_LEGACY, 500},
    {"legacy packet before 2^31, now after", 1, 0, 0, false, false, -1, INT32_MIN + 400,
     INT32_MAX - 99, false, Source::LegacyDirect, LinkState::Receiving, Profile::Rc, 0,
     SHOWS_LEGACY, 500},
    {"legacy packet at -200, now past 0", 1, 0, 0, false, false, -1, 300, -200, false,
     Source::LegacyDirect, LinkState::Receiving, Profile::Rc, 0, SHOWS_LEGACY, 500},
    {"legacy packet taken at clock 0", 1, 0, 0, false, false, -1, 1500, 0, false,
     Source::LegacyDirect, LinkState::Receiving, Profile::Rc, 0, SHOWS_LEGACY, 1500},
    {"negative clock, legacy 2001 ms old", 1, 1, 0, false, false, -1, -1000, -3001, false,
     Source::None, LinkState::Lost, Profile::Rc, 0, SHOWS_SAFE_RC, 2001},
};

void PrintTo(const ArbCase& c, std::ostream* os) {
    *os << c.name;
}

class Arbitrate : public ::testing::TestWithParam<ArbCase> {
  protected:
    SharedInputState shared_input;
    LegacyLinkState legacy_link;
    ViewState view_state;
    EmuGoggles goggles;
};

void set_shared(SharedInputState& s, const ArbCase& c) {
    s.live = c.shared_live;
    s.gamepad = c.gamepad;
    s.age_ms = c.shared_age;
    for (int i = 0; i < CHANNEL_COUNT; ++i) s.channels[i] = c.shared_live ? SHARED_CH[i] : 0;
    for (int i = 0; i < AXIS_COUNT; ++i) s.axes[i] = c.shared_live ? SHARED_AXES[i] : 0;
    // An RC session that is not live rests with the throttle closed at -10000; a gamepad's stays
    // at the 0 set above.
    if (!c.shared_live && !c.gamepad) s.channels[CH_THR] = -10000;
    s.held = c.shared_live ? SHARED_HELD : 0;
}

void set_legacy(LegacyLinkState& legacy_link, const ArbCase& c) {
    // Leaves has_sample at its default. That flag, not a zero time, tells that a sample exists,
    // since a packet at clock 0 is a valid case.
    if (c.packet_ms == NO_LEGACY) return;
    legacy_link.has_sample = true;
    legacy_link.last_packet_ms = c.packet_ms;
    legacy_link.peer_is_loopback = c.loopback;
    for (int i = 0; i < CHANNEL_COUNT; ++i) legacy_link.sample.channels[i] = LEGACY_CH[i];
}

TEST_P(Arbitrate, ChoosesSourceAndFillsTheView) {
    const ArbCase& c = GetParam();
    set_shared(shared_input, c);
    set_legacy(legacy_link, c);
    ViewState& v = view_state;
    v.profile = static_cast<Profile>(c.profile_before);
    v.had_signal = c.had_signal_before;
    v.shared_ever_usable = c.ever_usable;
    // Starts from values no safe state has, so anything the pass forgets to clear is caught: 77
    // may survive only under a legacy source.
    for (int32_t& a : v.axes) a = EARLIER_AXES;
    v.buttons_held = 0xFFFF;

    view_arbitrate(&v, &shared_input, &legacy_link, c.now);

    EXPECT_EQ(v.source, c.source);
    EXPECT_EQ(v.link_state, c.link_state);
    EXPECT_EQ(v.profile, c.profile);
    EXPECT_EQ(v.axes_valid, c.axes_valid != 0);
    EXPECT_EQ(v.had_signal, c.link_state != LinkState::Waiting);
    EXPECT_EQ(v.shared_age_ms, c.shared_age);
    EXPECT_EQ(v.legacy_age_ms, c.legacy_age);
    EXPECT_EQ(v.buttons_held, c.shows == SHOWS_SHARED ? SHARED_HELD : 0);
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        int32_t want = 0;
        if (c.shows == SHOWS_SHARED) want = SHARED_CH[i];
        if (c.shows == SHOWS_LEGACY) want = LEGACY_CH[i];
        if (c.shows == SHOWS_SAFE_RC && i == CH_THR) want = -10000;
        EXPECT_EQ(v.channels[i], want) << "channel " << i;
    }
    for (int i = 0; i < AXIS_COUNT; ++i) {
        int32_t want = 0;
        if (c.shows == SHOWS_SHARED) want = SHARED_AXES[i];
        if (c.shows == SHOWS_LEGACY) want = EARLIER_AXES;
        EXPECT_EQ(v.axes[i], want) << "axis " << i;
    }
}

std::string case_name(const ::testing::TestParamInfo<ArbCase>& info) {
    std::string s;
    // GoogleTest allows only letters, digits and underscores here, and names must differ within
    // the suite. Case names that differ only in punctuation would collide: "a-b" and "a b" both
    // become a_b.
    for (const char* p = info.param.name; *p; ++p)
        s += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, Arbitrate, ::testing::ValuesIn(ARB_CASES), case_name);

// The loop last saw a legacy sample 5 s old, then stalled (a stopped process) for nearly, or
// just over, 2^32 ms: the 32-bit age reads small or negative again, as for a sample just taken,
// yet the sample stays stale and reads as old as an age can be.
TEST(LegacyAfterAStall, OldSampleStaysStale) {
    constexpr int32_t DAY = 24 * 3600 * 1000;
    // Counted from the sample at 1000, the first value is 2^32 ms less one day later and subtracts
    // to -86,400,000. The second is 2^32 + 1500 ms later and subtracts to 1500, under the 2000 ms
    // limit.
    for (int32_t after : {1000 - DAY, 1000 + 1500}) {
        SCOPED_TRACE(after);
        EmuGoggles goggles;
        LegacyLinkState legacy_link;
        SharedInputState shared_input;
        ViewState view_state;
        shared_input.age_ms = -1;
        legacy_link.has_sample = true;
        legacy_link.accepted = 1;
        legacy_link.last_packet_ms = 1000;
        // This pass has to come first, as it sees the sample go stale. The clock values of the
        // next pass alone cannot tell the old sample from a fresh one.
        view_arbitrate(&view_state, &shared_input, &legacy_link, 6000);
        EXPECT_EQ(view_state.legacy_age_ms, 5000);
        view_arbitrate(&view_state, &shared_input, &legacy_link, after);
        EXPECT_EQ(view_state.source, Source::None);
        EXPECT_EQ(view_state.legacy_age_ms, INT32_MAX);
    }
}

// ---------------------------------------------------------------------------------------------
// Through the real subscriber, with a broker stand-in on the broker's own address.

class ArbitrateShared : public ::testing::Test {
  protected:
    // Members are built before SetUp() runs, so the clock behind now_ms() exists and the broker's
    // port is bound when the subscriber opens.
    EmuGoggles goggles;
    SharedInputState shared_input;
    LegacyLinkState legacy_link;
    ViewState view_state;

    void SetUp() override {
        ASSERT_TRUE(broker.ok());
        ASSERT_EQ(shared_input_open(&shared_input, now_ms()), 0);
        view_state.link_state = LinkState::Waiting;
        view_state.profile = Profile::Rc;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(shared_input.ctrl.fd, reinterpret_cast<sockaddr*>(&a), &len);
        sub_port = ntohs(a.sin_port);
    }
    void TearDown() override { close(shared_input.ctrl.fd); }

    // Sends one datagram stamped with the current clock; it waits in the socket until pass().
    // Throttle, first axis and held button are non-zero, so live data cannot be mistaken for safe
    // values.
    void feed(uint32_t session, uint16_t seq, uint8_t flags, uint8_t counter0) {
        InputRecord r{};
        r.session = session;
        r.seq = seq;
        r.flags = flags;
        r.counters[0] = counter0;
        r.channels[CH_THR] = 4000;
        r.axes[0] = 2500;
        r.held = 0x0001;
        uint8_t d[BROKER_DATAGRAM_LEN];
        peer_build_broker_datagram(static_cast<uint32_t>(now_ms()), r, d);
        ASSERT_TRUE(broker.send_to("127.0.0.1", sub_port, d, sizeof d));
    }
    // Polls first so arbitration sees what just arrived, and reads the clock once so both calls
    // measure ages from the same moment.
    void pass() {
        int32_t now = now_ms();
        shared_input_poll(&shared_input, now);
        view_arbitrate(&view_state, &shared_input, &legacy_link, now);
    }

    UdpSocket broker{"127.0.0.1", BROKER_PORT};
    uint16_t sub_port = 0;
};

// Taps are differences between a session's counters. Session 0xA goes 0, 3, 5 and totals 5;
// session 0xB begins at 7, which is its starting point and not seven presses, so 9 gives 2.
TEST_F(ArbitrateShared, TapsAddEachPollsLow8BitsAndRestartWithANewSession) {
    ViewState& v = view_state;
    feed(0xA, 1, 0, 0);
    feed(0xA, 2, 0, 3);
    pass();
    EXPECT_EQ(v.taps_session, 0xAu);
    EXPECT_EQ(v.taps[0], 3u);
    // The loop arbitrates once per poll, but a second arbitration takes no press twice.
    view_arbitrate(&v, &shared_input, &legacy_link, now_ms());
    EXPECT_EQ(v.taps[0], 3u);
    feed(0xA, 3, 0, 5);
    pass();
    EXPECT_EQ(v.taps[0], 5u);

    // The new session's first presses come in the poll that shows it: they are its own.
    feed(0xB, 1, 0, 7);
    feed(0xB, 2, 0, 9);
    pass();
    EXPECT_EQ(v.taps_session, 0xBu);
    EXPECT_EQ(v.taps[0], 2u);

    // Four steps of 127 in one poll are 508 presses, of which a poll hands on the low 8 bits.
    for (uint16_t i = 1; i <= 4; ++i) feed(0xB, 2 + i, 0, static_cast<uint8_t>(9 + 127 * i));
    pass();
    // The counter byte runs 9, 136, 7, 134, 5, each step 127 modulo 256. The total 508 is 0x1FC
    // with low byte 252, so taps end at 254.
    EXPECT_EQ(v.taps[0], 2u + (508u & 0xFF));
    for (int n = 1; n < BUTTON_COUNT; ++n) EXPECT_EQ(v.taps[n], 0u);
}

TEST_F(ArbitrateShared, LegacyDirectGivesWayToSharedAndLossKeepsTheProfile) {
    ViewState& v = view_state;
    legacy_link.has_sample = true;
    legacy_link.last_packet_ms = now_ms();
    legacy_link.sample.channels[CH_THR] = -1234;
    pass();
    EXPECT_EQ(v.source, Source::LegacyDirect);
    EXPECT_EQ(v.channels[CH_THR], -1234);

    feed(0xC, 1, INPUT_FLAG_GAMEPAD, 0);
    pass();
    EXPECT_EQ(v.source, Source::Shared);
    EXPECT_EQ(v.profile, Profile::Gamepad);
    EXPECT_EQ(v.channels[CH_THR], 4000);
    EXPECT_EQ(v.axes[0], 2500);
    EXPECT_EQ(v.buttons_held, 1);
    EXPECT_TRUE(v.shared_ever_usable);

    // The shared input falls silent after the legacy stream did: nothing qualifies.
    emu_clock_advance_us(&goggles, 2001 * 1000);
    pass();
    EXPECT_EQ(v.source, Source::None);
    EXPECT_EQ(v.link_state, LinkState::Lost);
    EXPECT_EQ(v.profile, Profile::Gamepad);
    EXPECT_EQ(v.channels[CH_THR], 0); // a gamepad's throttle rests at centre
    EXPECT_EQ(v.axes[0], 0);
    EXPECT_TRUE(v.axes_valid);
    EXPECT_EQ(v.buttons_held, 0);
    EXPECT_EQ(v.shared_age_ms, 2001);
}

TEST_F(ArbitrateShared, RcSessionThatStopsClosesTheThrottle) {
    ViewState& v = view_state;
    feed(0xD, 1, 0, 0);
    pass();
    EXPECT_EQ(v.source, Source::Shared);
    EXPECT_EQ(v.profile, Profile::Rc);
    // 250 ms without a datagram is enough to lose the session, and no legacy sample exists to take
    // over. The throttle has to close instead of staying at the last 4000.
    emu_clock_advance_us(&goggles, 250 * 1000);
    pass();
    EXPECT_EQ(v.link_state, LinkState::Lost);
    EXPECT_EQ(v.profile, Profile::Rc);
    EXPECT_EQ(v.channels[CH_THR], -10000);
}

} // namespace

/*
 * Checks the subscriber of the shared input in two layers. The first feeds single datagrams and
 * polls from a table to a handle without a socket, which pins down the rules for sessions,
 * sequence numbers, freshness and button presses. The second opens the real subscriber and plays
 * the broker from a loopback socket, with a virtual clock that moves only when a test advances it.
 * Both layers run from three clock starts, two of them 1000 ms before the 32-bit time changes sign
 * or returns to 0. The last test makes opening fail and expects safe values from then on.
 */
#include "emu/emu.h"
#include "link/shared_input.h"
#include "os/clock.h"
#include "peers/packets.h"
#include "udp.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;
constexpr uint8_t BLK = INPUT_FLAG_BLOCKED;
constexpr uint8_t PAD = INPUT_FLAG_GAMEPAD;

// Plain uptime, just before the clock turns negative, and just before it passes -1 to 0.
const int64_t START_MS[] = {100000, (int64_t{1} << 31) - 1000, (int64_t{1} << 32) - 1000};

// Test names may hold only letters, digits and underscores, so the starts get words instead of
// their numbers.
std::string start_name(int64_t start) {
    if (start == START_MS[1]) return "below_2_31";
    if (start == START_MS[2]) return "below_2_32";
    return "uptime";
}

void advance_ms(EmuGoggles* goggles, int32_t ms) {
    // Widened before the multiplication: in 32 bits, anything above 2147483 ms would overflow.
    emu_clock_advance_us(goggles, int64_t{ms} * 1000);
}

// Builds a record in which held and every axis and channel are nonzero and the throttle is 7000.
// None of them equals its safe value, so a record that was made safe cannot be mistaken for a live
// one. The counters other than the first stay 0.
InputRecord input(uint32_t session, uint16_t seq, uint8_t flags = 0, uint8_t counter0 = 0) {
    InputRecord r{};
    r.session = session;
    r.seq = seq;
    r.flags = flags;
    r.held = 0x0205;
    r.counters[0] = counter0;
    const int16_t axes[AXIS_COUNT] = {1000, -2000, 3000, -10000};
    const int16_t ch[CHANNEL_COUNT] = {-500, 600, 7000, 800, -900, 10000, -10000, 1};
    std::memcpy(r.axes, axes, sizeof axes);
    std::memcpy(r.channels, ch, sizeof ch);
    return r;
}

std::vector<uint8_t> datagram(uint32_t stamp, const InputRecord& r) {
    std::vector<uint8_t> d(BROKER_DATAGRAM_LEN);
    peer_build_broker_datagram(stamp, r, d.data());
    return d;
}

// Safe means everything centred and no button held, except that the throttle of an RC record goes
// to -10000. With a gamepad the same channel rests at 0 like the others.
void expect_safe(const char* what, const int16_t* ch, const int16_t* axes, uint16_t held,
                 bool gamepad) {
    SCOPED_TRACE(what);
    for (int i = 0; i < CHANNEL_COUNT; ++i)
        EXPECT_EQ(ch[i], i == CH_THR && !gamepad ? -10000 : 0) << "channel " << i;
    for (int i = 0; i < AXIS_COUNT; ++i) EXPECT_EQ(axes[i], 0) << "axis " << i;
    EXPECT_EQ(held, 0);
}

// ---------------------------------------------------------------------------------------------
// The subscriber's rules, one datagram (or one poll) at a time.

enum Kind { DGRAM, POLL };
// Says what last_live_ms must equal after a step: the datagram's own stamp when it went live, the
// clock when it was committed but not live, or anything when the step does not check it.
enum LiveMs { ANY_MS, STAMP_MS, NOW_MS };

// One row of a scenario: first what is sent and when, then the state expected afterwards. A poll
// uses only the advance and the expected values.
struct Step {
    Kind kind;
    int32_t advance; // ms before this step
    uint32_t session;
    uint16_t seq;
    uint8_t flags;
    int32_t stamp_age; // now - stamp; negative: stamp ahead of the clock
    uint8_t counter0;
    // expected afterwards
    int result; // PelIntake for a datagram, the return of pel_ctrl_poll for a poll
    // The test also expects record_blocked to be the opposite of this.
    bool live;
    uint16_t seq_after;
    uint16_t presses0; // presses of button 0 counted by this datagram
    LiveMs live_ms;
};

struct Scenario {
    // Becomes part of the test name, so it has to be unique and free of spaces.
    const char* name;
    std::vector<Step> steps;
};

// Filtered has no short name, as no row of the table expects it.
constexpr int OK = static_cast<int>(PelIntake::Committed);
constexpr int DROP = static_cast<int>(PelIntake::Dropped);

Step dg(int32_t adv, uint32_t sess, uint16_t seq, uint8_t flags, int32_t age, uint8_t c0, int res,
        bool live, uint16_t seq_after, uint16_t presses0, LiveMs ms) {
    return {DGRAM, adv, sess, seq, flags, age, c0, res, live, seq_after, presses0, ms};
}
Step poll(int32_t adv, int res, uint16_t seq_after) {
    // A poll returns 1 exactly when the record is live, so the expected live flag follows from the
    // result.
    return {POLL, adv, 0, 0, 0, 0, 0, res, res == 1, seq_after, 0, ANY_MS};
}

// Every scenario starts on a fresh handle, and its rows build on each other. Intake alone never
// expires a record; a poll does. That is why a record still counts as live 2999 ms later in
// session_restart, where no poll comes between. A sequence step is taken modulo 65536: from 100, a
// step of 32767 to 32867 is forward, one of 32768 is behind. Press counters work modulo 256: 250
// to 4 is 10 presses, while 10 to 5 would be 251 and is taken as a step back.
const Scenario SCENARIOS[] = {
    {"sequence_rules",
     {
         dg(0, 7, 65535, 0, 0, 0, OK, true, 65535, 0, STAMP_MS),
         dg(20, 7, 0, 0, 0, 0, OK, true, 0, 0, STAMP_MS), // 65535 -> 0 is one step on
         dg(20, 7, 100, 0, 0, 0, OK, true, 100, 0, STAMP_MS),
         dg(20, 7, 99, 0, 0, 0, DROP, true, 100, 0, ANY_MS),
         dg(20, 7, 100, 0, 5, 0, OK, true, 100, 0, STAMP_MS),        // repeat renews the stamp
         dg(0, 7, 100 + 32768, 0, 0, 0, DROP, true, 100, 0, ANY_MS), // half the circle is behind
         dg(0, 7, 100 + 32767, 0, 0, 0, OK, true, 32867, 0, STAMP_MS),
     }},
    {"freshness_by_stamp",
     {
         dg(0, 7, 1, 0, 250, 0, OK, false, 1, 0, NOW_MS),
         dg(20, 7, 2, 0, 249, 0, OK, true, 2, 0, STAMP_MS),
         dg(20, 7, 3, 0, -1, 0, OK, false, 3, 0, NOW_MS), // ahead of our clock
         dg(20, 7, 4, PAD, 0, 0, OK, true, 4, 0, STAMP_MS),
         dg(20, 7, 5, PAD, 1000, 0, OK, false, 5, 0, NOW_MS),
     }},
    {"expiry_then_repeat",
     {
         dg(0, 7, 5, 0, 0, 0, OK, true, 5, 0, STAMP_MS),
         poll(249, 1, 5),
         poll(1, 0, 5),
         dg(0, 7, 5, 0, 0, 0, DROP, false, 5, 0, ANY_MS), // what the safe record replaced
         dg(20, 7, 6, 0, 0, 0, OK, true, 6, 0, STAMP_MS),
     }},
    {"blocked_by_feeder_then_repeat",
     {
         dg(0, 7, 8, BLK, 0, 0, OK, false, 8, 0, NOW_MS),
         dg(20, 7, 8, 0, 0, 0, DROP, false, 8, 0, ANY_MS),
         dg(20, 7, 8, BLK, 0, 0, OK, false, 8, 0, NOW_MS),
         dg(20, 7, 9, 0, 0, 0, OK, true, 9, 0, STAMP_MS),
     }},
    {"session_restart",
     {
         dg(0, 7, 100, 0, 0, 0, OK, true, 100, 0, STAMP_MS),
         dg(20, 8, 3, 0, 0, 0, OK, true, 3, 0, STAMP_MS), // new id: taken whatever its seq
         dg(2999, 8, 1, 0, 0, 0, DROP, true, 3, 0, ANY_MS),
         dg(1, 8, 1, 0, 0, 0, OK, true, 1, 0, STAMP_MS), // 3000 ms on: a restart of the same id
     }},
    {"blocked_keeps_session_past_3000_ms",
     {
         dg(0, 7, 100, 0, 0, 0, OK, true, 100, 0, STAMP_MS),
         dg(5000, 7, 50, BLK, 0, 0, DROP, true, 100, 0, ANY_MS),
         dg(0, 7, 50, 0, 0, 0, OK, true, 50, 0, STAMP_MS),
     }},
    {"press_counting",
     {
         dg(0, 7, 1, 0, 0, 250, OK, true, 1, 0, STAMP_MS), // first of a session: nothing
         dg(20, 7, 2, 0, 0, 4, OK, true, 2, 10, STAMP_MS), // 250 -> 4 wraps: 10 presses
         dg(20, 7, 3, 0, 0, 10, OK, true, 3, 6, STAMP_MS),
         dg(20, 7, 4, 0, 0, 5, OK, true, 4, 0, STAMP_MS), // backwards: none
         dg(20, 7, 5, BLK, 0, 9, OK, false, 5, 0, NOW_MS),
         dg(20, 7, 6, 0, 0, 12, OK, true, 6, 0, STAMP_MS), // first after a blocked one
         dg(20, 7, 7, 0, 0, 13, OK, true, 7, 1, STAMP_MS),
         dg(20, 7, 8, 0, 300, 20, OK, false, 8, 0, NOW_MS), // arrived stale
         dg(20, 7, 9, 0, 0, 22, OK, true, 9, 0, STAMP_MS), poll(250, 0, 9),
         dg(0, 7, 10, 0, 0, 30, OK, true, 10, 0, STAMP_MS), // first after expiry
         dg(20, 7, 11, 0, 0, 31, OK, true, 11, 1, STAMP_MS),
         dg(20, 9, 1, 0, 0, 50, OK, true, 1, 0, STAMP_MS), // new session
     }},
};

// GoogleTest finds this overload by the argument's type and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// On a handle with no socket: the datagrams come through pel_ctrl_intake alone, and a poll still
// expires what the handle holds.
class SubscriberRules : public ::testing::TestWithParam<std::tuple<Scenario, int64_t>> {
  protected:
    void SetUp() override { pel_ctrl_start(&h, 0); }
    PelCtrl h;
};

// Plays the rows in order on one handle and compares the whole visible state after each, so a row
// that wrongly changes something fails at its own step number.
TEST_P(SubscriberRules, FollowSessionSequenceFreshnessAndPressRules) {
    const Scenario& sc = std::get<0>(GetParam());
    int64_t clock = std::get<1>(GetParam());
    for (size_t i = 0; i < sc.steps.size(); ++i) {
        const Step& s = sc.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // Kept in 64 bits so that it can run past 2^31 and 2^32; only the value handed to the code
        // under test is cut to 32.
        clock += s.advance;
        // The clock as the program reads it: wrapping 32-bit milliseconds.
        int32_t now = static_cast<int32_t>(static_cast<uint32_t>(clock));
        // Unsigned arithmetic lets the stamp lie on the other side of a wrap: at clock 5, an age
        // of 200 gives 4294967101. An age of -1 gives a stamp 1 ms ahead of the clock.
        uint32_t stamp = static_cast<uint32_t>(now) - static_cast<uint32_t>(s.stamp_age);
        if (s.kind == DGRAM) {
            std::vector<uint8_t> d = datagram(stamp, input(s.session, s.seq, s.flags, s.counter0));
            // Cleared before every datagram, so that the count below belongs to this step alone.
            std::memset(h.presses, 0, sizeof h.presses);
            EXPECT_EQ(static_cast<int>(
                          pel_ctrl_intake(&h, d.data(), d.size(), LOOPBACK, BROKER_PORT, now)),
                      s.result);
            EXPECT_EQ(h.presses[0], s.presses0);
            for (int n = 1; n < BUTTON_COUNT; ++n) EXPECT_EQ(h.presses[n], 0);
        } else {
            // The time goes in by pointer, so the poll could change it. With no datagram taken it
            // must come back as it was.
            int32_t polled = now;
            EXPECT_EQ(pel_ctrl_poll(&h, &polled), s.result);
            EXPECT_EQ(polled, now); // no datagram: the call's own reading
        }
        EXPECT_EQ(h.live, s.live);
        EXPECT_EQ(h.record_blocked, !s.live);
        EXPECT_EQ(h.record.seq, s.seq_after);
        if (s.live_ms == STAMP_MS) {
            // The stamp is read as signed because last_live_ms is; the bits are the same on both
            // sides of a wrap.
            EXPECT_EQ(h.last_live_ms, static_cast<int32_t>(stamp));
        } else if (s.live_ms == NOW_MS) {
            EXPECT_EQ(h.last_live_ms, now);
        }
        // The gamepad bit survives when a record is blocked or expires, and it decides which safe
        // throttle is right.
        if (h.record_blocked)
            expect_safe("safe record", h.record.channels, h.record.axes, h.record.held,
                        h.record.flags & PAD);
        else
            EXPECT_EQ(h.record.channels[CH_THR], 7000);
    }
}

std::string rules_name(const ::testing::TestParamInfo<std::tuple<Scenario, int64_t>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + start_name(std::get<1>(info.param));
}

// Seven scenarios at three clock starts make 21 tests. Two scenarios last longer than the 1000 ms
// to the wrap and so cross it: session_restart with 3020 ms and blocked_keeps_session_past_3000_ms
// with 5000 ms.
INSTANTIATE_TEST_SUITE_P(Scenarios, SubscriberRules,
                         ::testing::Combine(::testing::ValuesIn(SCENARIOS),
                                            ::testing::ValuesIn(START_MS)),
                         rules_name);

TEST(SubscriberIntake, ToleratesAnyLengthAndContent) {
    PelCtrl h{};
    input_record_make_safe(&h.record);
    uint8_t junk[SHARED_RX_BUFFER];
    // A fixed pattern instead of random bytes, so that a failure repeats.
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = static_cast<uint8_t>(i * 37);
    // A correct start of the header, with version 1 in its fourth byte, takes the longer inputs
    // past the first checks to those behind them.
    std::memcpy(junk, "PNU\x01", 4);
    // Each length in a buffer of exactly that size, so that a read past it trips the sanitizer.
    for (size_t len = 0; len <= sizeof junk; ++len) {
        // Length 0 gives an empty vector, whose data pointer may be null; intake has to cope with
        // that too.
        std::vector<uint8_t> exact(junk, junk + len);
        EXPECT_EQ(pel_ctrl_intake(&h, exact.data(), len, LOOPBACK, BROKER_PORT, 1000),
                  PelIntake::Filtered);
    }
    // Checked after all lengths: not one of them may have left a record behind.
    EXPECT_FALSE(h.have_record);
}

// ---------------------------------------------------------------------------------------------
// Over real sockets, with a broker stand-in on the broker's own address.

class SharedSocket : public ::testing::TestWithParam<int64_t> {
  protected:
    EmuGoggles goggles;
    SharedInputState shared_input;

    void SetUp() override {
        emu_clock_virtual(&goggles, GetParam());
        shared_input = {};
        ASSERT_TRUE(broker.ok()) << std::strerror(errno);
    }
    void TearDown() override {
        if (shared_input.ctrl.fd >= 0) close(shared_input.ctrl.fd);
    }

    // Has to run before send, feed or requests: they address or compare the subscriber's port,
    // which is 0 until it is read back from the socket here.
    void open_subscriber() {
        ASSERT_EQ(shared_input_open(&shared_input, now_ms()), 0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(shared_input.ctrl.fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        ASSERT_EQ(ntohl(a.sin_addr.s_addr), LOOPBACK);
        sub_port = ntohs(a.sin_port);
    }

    // Subscription requests waiting at the broker; each must come from the subscriber.
    int requests() {
        int n = 0;
        // Larger than the four bytes of a request, so that a longer one would show up in the
        // comparison instead of being cut to fit.
        uint8_t buf[16];
        UdpFrom from;
        for (long len; (len = broker.recv(buf, sizeof buf, 0, &from)) >= 0;) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "PNSB");
            EXPECT_EQ(from.ip, "127.0.0.1");
            EXPECT_EQ(from.port, sub_port);
            ++n;
        }
        return n;
    }

    // A poll at the clock's reading: the datagrams it takes are timed on the same clock.
    bool poll() { return shared_input_poll(&shared_input, now_ms()); }

    void send(UdpSocket& from, const std::vector<uint8_t>& d) {
        ASSERT_TRUE(from.send_to("127.0.0.1", sub_port, d.data(), d.size()));
    }
    // The stamp lies stamp_age milliseconds before the virtual clock, so a datagram can arrive
    // already aged without the clock moving.
    void feed(const InputRecord& r, int32_t stamp_age = 0) {
        send(broker,
             datagram(static_cast<uint32_t>(now_ms()) - static_cast<uint32_t>(stamp_age), r));
    }

    // Bound to the broker's fixed port, because the subscriber drops datagrams from any other
    // address or port.
    UdpSocket broker{"127.0.0.1", BROKER_PORT};
    uint16_t sub_port = 0;
};

TEST_P(SharedSocket, SubscribesAtOnceThenEvery500msHoweverOftenPolled) {
    open_subscriber();
    std::vector<int32_t> sent_at;
    // Three polls at each of the 161 clock readings. A request tied to the number of polls instead
    // of the time would appear at extra or repeated times in the list.
    for (int32_t t = 0; t <= 1600; t += 10) {
        for (int k = 0; k < 3; ++k) {
            poll();
            for (int n = requests(); n > 0; --n) sent_at.push_back(t);
        }
        advance_ms(&goggles, 10);
    }
    // For the two starts just below a wrap, the request at 1000 falls exactly on it and the one at
    // 1500 beyond it.
    EXPECT_EQ(sent_at, (std::vector<int32_t>{0, 500, 1000, 1500}));
}

TEST_P(SharedSocket, HeartbeatAgesAndSafeValuesThroughLiveAndSilence) {
    open_subscriber();
    SharedInputState& s = shared_input;
    // Heartbeat 2 stands for live input, 1 for a broker heard less than 1000 ms ago or still
    // waited for after opening, and 0 for neither. An age of -1 means no record has come yet.
    struct Expect {
        int32_t live, heartbeat, age;
    };
    // Each check polls first, which takes waiting datagrams and expires old records, so the order
    // of feed, advance and check matters.
    auto check = [&](const char* what, Expect e) {
        SCOPED_TRACE(what);
        EXPECT_EQ(poll(), e.live);
        EXPECT_EQ(s.live, e.live);
        EXPECT_EQ(static_cast<int32_t>(s.heartbeat), e.heartbeat);
        EXPECT_EQ(s.age_ms, e.age);
    };

    check("at open", {0, 1, -1});
    expect_safe("waiting", s.channels, s.axes, s.held, false);
    advance_ms(&goggles, 999);
    check("waiting, 999 ms", {0, 1, -1});
    advance_ms(&goggles, 1);
    check("no broker for 1000 ms", {0, 0, -1});

    InputRecord pad = input(0x1A2B, 40, PAD);
    // Exactly 1000 ms after the start, so in the run below 2^32 the stamp is 0, which must count
    // as a time like any other.
    feed(pad);
    check("gamepad live", {1, 2, 0});
    EXPECT_EQ(std::memcmp(s.channels, pad.channels, sizeof s.channels), 0);
    EXPECT_EQ(std::memcmp(s.axes, pad.axes, sizeof s.axes), 0);
    EXPECT_EQ(s.held, pad.held);
    EXPECT_TRUE(s.gamepad);
    EXPECT_EQ(s.session, 0x1A2Bu);
    EXPECT_EQ(s.seq, 40);
    EXPECT_EQ(s.flags, PAD);
    EXPECT_FALSE(s.blocked);
    advance_ms(&goggles, 249);
    check("249 ms of silence", {1, 2, 249});
    advance_ms(&goggles, 1);
    check("expired at 250 ms", {0, 1, 250});
    expect_safe("expired gamepad", s.channels, s.axes, s.held, true);
    EXPECT_TRUE(s.blocked);
    // Expiry adds the blocked bit and leaves the gamepad bit, which is how the safe throttle comes
    // out as 0 here and as -10000 for the RC record further down.
    EXPECT_EQ(s.flags, PAD | BLK);
    advance_ms(&goggles, 749);
    check("999 ms since the stamp", {0, 1, 999});
    advance_ms(&goggles, 1);
    check("1000 ms since the stamp", {0, 0, 1000});

    // A new session id, so sequence number 1 is taken although the last one was 40.
    feed(input(0x1A2C, 1));
    check("RC live", {1, 2, 0});
    EXPECT_FALSE(s.gamepad);
    advance_ms(&goggles, 250);
    check("RC expired", {0, 1, 250});
    expect_safe("expired RC", s.channels, s.axes, s.held, false);

    // The broker is heard, so the age falls back to 0 and the heartbeat to 1, but the input must
    // not go live.
    feed(input(0x1A2C, 2, BLK));
    check("blocked record is a heartbeat", {0, 1, 0});
}

// The heartbeat is judged by the broker's last datagram, from the moment it was sent (its
// stamp, when fresh) to exactly 1000 ms after, and the age it gives is that datagram's: a
// datagram the sequence rules hold back is younger than the record shown.
TEST_P(SharedSocket, NoHeartbeatExactly1000msAfterTheLastDatagram) {
    open_subscriber();
    SharedInputState& s = shared_input;
    // heard_age counts from the last datagram heard, age from the record shown. They part only
    // when a datagram is held back.
    struct Expect {
        int32_t heartbeat, heard_age, age;
    };
    auto check = [&](const char* what, Expect e) {
        SCOPED_TRACE(what);
        poll();
        EXPECT_EQ(static_cast<int32_t>(s.heartbeat), e.heartbeat);
        EXPECT_EQ(s.heard_age_ms, e.heard_age);
        EXPECT_EQ(s.age_ms, e.age);
    };
    check("nothing yet", {1, -1, -1});
    feed(input(7, 5), 200);
    check("stamped 200 ms ago", {2, 200, 200});
    // The age starts at the stamp, not at arrival: 200 + 799 = 999.
    advance_ms(&goggles, 799);
    check("999 ms after the stamp", {1, 999, 999});
    advance_ms(&goggles, 1);
    check("1000 ms after the stamp", {0, 1000, 1000});

    feed(input(7, 6));
    check("live again", {2, 0, 0});
    advance_ms(&goggles, 300);
    check("expired", {1, 300, 300});
    // The record the expiry replaced, sent again: held back, but the broker is there.
    feed(input(7, 6), 100);
    check("held back", {1, 100, 300});
    // Both ages grow by 899: 100 becomes 999 and 300 becomes 1199. The heartbeat follows the
    // first.
    advance_ms(&goggles, 899);
    check("999 ms after the held-back one", {1, 999, 1199});
    advance_ms(&goggles, 1);
    check("1000 ms after the held-back one", {0, 1000, 1200});
}

TEST_P(SharedSocket, DropsForeignSendersWrongLengthsAndBadHeaders) {
    open_subscriber();
    UdpSocket other_port("127.0.0.1", BROKER_PORT + 1);
    UdpSocket other_addr("127.0.0.2", BROKER_PORT);
    ASSERT_TRUE(other_port.ok() && other_addr.ok());

    // Built at the clock's current reading, which does not move in this test, so none of the
    // copies can be dropped for being stale.
    auto good = [] { return datagram(static_cast<uint32_t>(now_ms()), input(5, 1)); };
    std::vector<uint8_t> short_one = good(), long_one = good(), version2 = good(), bad_crc = good();
    short_one.pop_back();
    long_one.push_back(0);
    // Byte 3 is the version in the header.
    version2[3] = 2;
    // The last byte belongs to the packet's CRC, so a single flipped bit leaves the rest intact
    // and breaks only the check.
    bad_crc[BROKER_DATAGRAM_LEN - 1] ^= 1;

    struct Bad {
        const char* what;
        UdpSocket* from;
        std::vector<uint8_t> bytes;
    };
    Bad bad[] = {
        {"from 127.0.0.1 on another port", &other_port, good()},
        {"from 127.0.0.2 on the broker port", &other_addr, good()},
        {"63 bytes", &broker, short_one},
        {"65 bytes", &broker, long_one},
        {"header version 2", &broker, version2},
        {"packet CRC broken", &broker, bad_crc},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        send(*b.from, b.bytes);
        EXPECT_EQ(poll(), 0);
        EXPECT_FALSE(shared_input.ctrl.have_record);
        EXPECT_EQ(shared_input.age_ms, -1);
    }
    // The control: the unchanged datagram from the right socket goes live, so each drop above came
    // from its one defect.
    send(broker, good());
    EXPECT_EQ(poll(), 1);
}

TEST_P(SharedSocket, TakesAtMost32DatagramsPerPoll) {
    open_subscriber();
    // Eight dropped ones count toward the 32 as well.
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> d = datagram(static_cast<uint32_t>(now_ms()), input(5, 1));
        // One byte short, so intake drops it, but the poll has still spent a receive on it.
        d.pop_back();
        send(broker, d);
    }
    for (uint16_t seq = 1; seq <= 32; ++seq) feed(input(5, seq));
    EXPECT_EQ(poll(), 1);
    // The first poll takes the 8 short ones and 24 good ones, 32 in all. The 8 left over bring the
    // next poll to sequence number 32.
    EXPECT_EQ(shared_input.seq, 24);
    EXPECT_EQ(poll(), 1);
    EXPECT_EQ(shared_input.seq, 32);
}

INSTANTIATE_TEST_SUITE_P(Clock, SharedSocket, ::testing::ValuesIn(START_MS),
                         [](const ::testing::TestParamInfo<int64_t>& i) {
                             return start_name(i.param);
                         });

// Descriptors run out: socket() fails, and the shared input stays off for good.
TEST(SharedOpenFailure, StaysOffWithSafeValues) {
    EmuGoggles goggles;
    SharedInputState shared_input;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // Descriptors already open stay usable under a limit of 0; only new ones are refused.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    int r = shared_input_open(&shared_input, now_ms());
    // Saved at once, since the setrlimit call that follows could overwrite errno.
    int err = errno;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    SharedInputState& s = shared_input;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EMFILE);
    EXPECT_TRUE(s.open_failed);
    EXPECT_EQ(s.open_errno, EMFILE);
    EXPECT_EQ(s.ctrl.fd, -1);
    // The polls come at 0, 1000 and 2000 ms. Past 1000 ms an open subscriber with no broker would
    // report heartbeat 0, but here the failed open must stay visible.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shared_input_poll(&s, now_ms()), 0);
        EXPECT_EQ(s.heartbeat, Heartbeat::OpenFailed);
        EXPECT_EQ(s.age_ms, -1);
        expect_safe("off", s.channels, s.axes, s.held, false);
        advance_ms(&goggles, 1000);
    }
}

} // namespace

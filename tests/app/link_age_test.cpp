// The ages of both links as the diagnostics view shows them, over real sockets on the virtual
// clock: never below 0 for a link that has been heard, and never wrapping, however long a link
// stays silent, wherever on the 32-bit clock the silence begins.
#include "app/diagnostics_view.h"
#include "emu/emu.h"
#include "link/arbitration.h"
#include "link/rclink.h"
#include "link/shared_input.h"
#include "os/clock.h"
#include "peers/packets.h"
#include "test_program.h"
#include "udp.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace {

constexpr int64_t DAY_MS = 24LL * 3600 * 1000;
constexpr int64_t WRAP1 = int64_t{1} << 31;
constexpr int64_t WRAP2 = int64_t{1} << 32;
constexpr uint32_t SESSION = 0x5E55;

std::string format(const char* fmt, long value) {
    char line[SCREEN_LINE_BYTES];
    std::snprintf(line, sizeof line, fmt, value);
    return line;
}

// Everything at program start, clock at start_ms, with both receivers open and a broker
// stand-in and a legacy sender on the network.
struct LinkAges : ::testing::Test {
    UdpSocket broker{"127.0.0.1", BROKER_PORT};
    UdpSocket sender{"127.0.0.2", 0};
    uint16_t sub_port = 0;
    uint16_t seq = 1000;
    DiagPage page;
    std::optional<TestProgram> p;

    int64_t t_ms() const { return emu_clock_us(p->goggles) / 1000; }

    void start(int64_t start_ms) {
        p.reset();
        p.emplace(start_ms);
        ASSERT_TRUE(broker.ok() && sender.ok());
        ASSERT_EQ(shared_input_open(&p->shared, now_ms()), 0);
        p->view.link_state = LinkState::Waiting;
        p->view.profile = Profile::Rc;
        ::testing::internal::CaptureStderr();
        rclink_bind(&p->legacy);
        ::testing::internal::GetCapturedStderr();
        ASSERT_GE(p->legacy.fd, 0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(p->shared.ctrl.fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        sub_port = ntohs(a.sin_port);
    }

    void send_legacy() {
        RcSample s;
        s.seq = seq;
        s.channels[0] = 4321; // AIL
        uint8_t d[RC_PACKET_LEN];
        peer_build_rc_packet(s, d);
        ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT, d, sizeof d));
    }
    void send_shared(uint16_t record_seq) {
        InputRecord r;
        r.session = SESSION;
        r.seq = record_seq;
        r.flags = INPUT_FLAG_GAMEPAD;
        uint8_t d[BROKER_DATAGRAM_LEN];
        peer_build_broker_datagram(static_cast<uint32_t>(now_ms()), r, d);
        ASSERT_TRUE(broker.send_to("127.0.0.1", sub_port, d, sizeof d));
    }
    // The input half of a pass at the clock reading now, which the clock may have passed by
    // the time the datagrams are taken.
    void poll(int32_t now) {
        rclink_receive(&p->legacy, now);
        shared_input_poll(&p->shared, now);
        view_arbitrate(&p->view, &p->shared, &p->legacy, now);
    }
    void poll() { poll(now_ms()); }

    std::string line(const char* label) {
        diag_compose(&page, &p->view, {&p->shared, &p->legacy, &p->pages, &p->stats});
        for (int i = 0; i < page.count; ++i)
            if (std::strncmp(page.lines[i].text, label, std::strlen(label)) == 0)
                return page.lines[i].text;
        return "(no line " + std::string(label) + ")";
    }
};

// A poll reads the clock before it receives, so the broker can stamp a datagram a millisecond
// after the reading the poll was given. It is 0 ms old, and fresh. A legacy packet carries no
// stamp: it is taken at the poll's reading, 0 ms old as well.
TEST_F(LinkAges, APacketTakenAfterThePassReadItsClockIsZeroMsOld) {
    for (int64_t start_ms : {int64_t{100000}, WRAP1 - 1, WRAP2 - 1}) {
        SCOPED_TRACE(start_ms);
        start(start_ms);
        int32_t now = now_ms();
        emu_clock_advance_us(&p->goggles, 1000);
        send_legacy();
        send_shared(1);
        poll(now);
        EXPECT_EQ(p->legacy.last_packet_ms, now);
        EXPECT_EQ(p->view.source, Source::Shared);
        EXPECT_EQ(line("legacy in   :"),
                  "legacy in   : fresh, last packet 0 ms ago (2000 ms window)");
        EXPECT_EQ(line("shared in   :"),
                  "shared in   : LIVE, last packet 0 ms ago (250 ms window)");
        EXPECT_EQ(line("bridge      :"), "bridge      : heartbeat OK (last datagram 0 ms ago)");

        // The broker's stamp a millisecond ahead of the subscriber's clock: a safe record, taken
        // now, so a heartbeat 0 ms old but no live input. The screens go on with the legacy
        // link, whose new packet is again 0 ms old by a clock read before it came.
        now = now_ms();
        emu_clock_advance_us(&p->goggles, 1000);
        send_legacy();
        InputRecord r;
        r.session = SESSION;
        r.seq = 2;
        uint8_t d[BROKER_DATAGRAM_LEN];
        peer_build_broker_datagram(static_cast<uint32_t>(now_ms()) + 1, r, d);
        ASSERT_TRUE(broker.send_to("127.0.0.1", sub_port, d, sizeof d));
        poll(now);
        EXPECT_EQ(p->view.source, Source::LegacyDirect);
        EXPECT_EQ(p->view.legacy_age_ms, 0);
        EXPECT_EQ(line("legacy in   :"),
                  "legacy in   : fresh, last packet 0 ms ago (2000 ms window)");
        EXPECT_EQ(line("shared in   :"),
                  "shared in   : stale, last packet 0 ms ago (250 ms window)");
        EXPECT_EQ(line("bridge      :"), "bridge      : heartbeat OK (last datagram 0 ms ago)");
    }
}

// A datagram taken 5 ms after the reading the poll was given, stamped 2 ms after it: its age
// counts from the moment the poll took it, 3 ms. Counted from the earlier reading it would be
// less than the age the poll itself took, which reads as an age that has come round.
TEST_F(LinkAges, TheSharedAgeCountsFromThePollsLatestReading) {
    for (int64_t start_ms : {int64_t{100000}, WRAP1 - 1, WRAP2 - 3}) {
        SCOPED_TRACE(start_ms);
        start(start_ms);
        int32_t now = now_ms();
        emu_clock_advance_us(&p->goggles, 5000);
        InputRecord r;
        r.session = SESSION;
        r.seq = 1;
        uint8_t d[BROKER_DATAGRAM_LEN];
        peer_build_broker_datagram(static_cast<uint32_t>(now) + 2, r, d);
        ASSERT_TRUE(broker.send_to("127.0.0.1", sub_port, d, sizeof d));
        poll(now);
        EXPECT_EQ(p->view.source, Source::Shared);
        EXPECT_EQ(p->view.shared_age_ms, 3);
        EXPECT_EQ(line("shared in   :"),
                  "shared in   : LIVE, last packet 3 ms ago (250 ms window)");
        EXPECT_EQ(line("bridge      :"), "bridge      : heartbeat OK (last datagram 3 ms ago)");
    }
}

// Both links heard (or the broker never), then silent for 2^31 + 10^6 ms from the given clock
// reading, polled once a day or so as the loop would be (it polls every 20 ms): every age reads
// its true value until that no longer fits, then the largest, and a link that was heard never
// reads as never heard, nor as fresh. The first packets after the silence are taken at once,
// the broker's with a lower seq of the same session since 3000 ms have long passed.
struct LongSilence : LinkAges, ::testing::WithParamInterface<std::tuple<int64_t, bool>> {};

TEST_P(LongSilence, AgesSaturateAndTheLinksComeBack) {
    const int64_t silence_from = std::get<0>(GetParam());
    const bool broker_heard = std::get<1>(GetParam());
    start(silence_from - 1000);
    // A second of traffic on both links (or the legacy link alone), the last at silence_from.
    while (t_ms() < silence_from) {
        emu_clock_advance_us(&p->goggles, 20 * 1000);
        send_legacy();
        if (broker_heard) send_shared(seq);
        ++seq;
        poll();
    }
    ASSERT_EQ(t_ms(), silence_from);
    ASSERT_EQ(p->view.source, broker_heard ? Source::Shared : Source::LegacyDirect);

    const int64_t ages[] = {2001,        DAY_MS,      2 * DAY_MS,  3 * DAY_MS,  4 * DAY_MS,
                            5 * DAY_MS,  6 * DAY_MS,  7 * DAY_MS,  8 * DAY_MS,  9 * DAY_MS,
                            10 * DAY_MS, 11 * DAY_MS, 12 * DAY_MS, 13 * DAY_MS, 14 * DAY_MS,
                            15 * DAY_MS, 16 * DAY_MS, 17 * DAY_MS, 18 * DAY_MS, 19 * DAY_MS,
                            20 * DAY_MS, 21 * DAY_MS, 22 * DAY_MS, 23 * DAY_MS, 24 * DAY_MS,
                            WRAP1 - 2,   WRAP1 - 1,   WRAP1,       WRAP1 + 1,   WRAP1 + 1000000};
    for (int64_t age : ages) {
        SCOPED_TRACE(::testing::Message() << "silent for " << age << " ms");
        emu_clock_advance_us(&p->goggles, (silence_from + age - t_ms()) * 1000);
        poll();
        long shown = static_cast<long>(age < INT32_MAX ? age : INT32_MAX);
        EXPECT_EQ(p->view.source, Source::None);
        EXPECT_EQ(p->view.link_state, LinkState::Lost);
        EXPECT_EQ(line("legacy in   :"),
                  format("legacy in   : stale, last packet %ld ms ago (2000 ms window)", shown));
        EXPECT_EQ(line("bridge      :"), "bridge      : NO HEARTBEAT (Ravelink not running?)");
        if (broker_heard) {
            EXPECT_EQ(line("shared in   :"),
                      format("shared in   : stale, last packet %ld ms ago (250 ms window)", shown));
            EXPECT_TRUE(p->view.axes_valid);
        } else {
            EXPECT_EQ(line("shared in   :"),
                      "shared in   : never received (subscribe PNSB every 500 ms)");
            EXPECT_FALSE(p->view.axes_valid);
        }
        EXPECT_EQ(p->view.channels[0], 0);
    }

    emu_clock_advance_us(&p->goggles, 20 * 1000);
    send_legacy();
    poll();
    EXPECT_EQ(p->view.source, Source::LegacyDirect);
    EXPECT_EQ(p->view.channels[0], 4321);
    EXPECT_EQ(line("legacy in   :"), "legacy in   : fresh, last packet 0 ms ago (2000 ms window)");

    emu_clock_advance_us(&p->goggles, 20 * 1000);
    send_shared(3);
    poll();
    EXPECT_EQ(p->view.source, Source::Shared);
    EXPECT_EQ(p->shared.seq, 3);
    EXPECT_EQ(line("shared in   :"), "shared in   : LIVE, last packet 0 ms ago (250 ms window)");
    EXPECT_EQ(line("bridge      :"), "bridge      : heartbeat OK (last datagram 0 ms ago)");
    EXPECT_EQ(line("legacy in   :"), "legacy in   : fresh, last packet 20 ms ago (2000 ms window)");
}

INSTANTIATE_TEST_SUITE_P(From, LongSilence,
                         ::testing::Combine(::testing::Values(int64_t{100000}, WRAP1 - 1000,
                                                              WRAP2 - 1000),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int64_t, bool>>& i) {
                             int64_t from = std::get<0>(i.param);
                             std::string name = from == WRAP1 - 1000   ? "below_2_31"
                                                : from == WRAP2 - 1000 ? "below_2_32"
                                                                       : "uptime";
                             return name + (std::get<1>(i.param) ? "_broker_heard"
                                                                 : "_broker_never_heard");
                         });

// The broker's heartbeat runs from its datagrams, not from the record they carry: once the
// record has expired, a broker that keeps re-sending it (the same seq, held back so that stale
// input does not come back) or a packet behind it is still alive. The record stays stale and
// its age keeps growing, while the bridge line gives the age of the broker's last datagram, the
// one it judged; NO HEARTBEAT comes 1000 ms after that datagram, whatever another sender on
// loopback keeps sending meanwhile.
TEST_F(LinkAges, ABrokerResendingAHeldBackRecordIsStillAHeartbeat) {
    for (int64_t start_ms : {int64_t{100000}, WRAP1 - 1000, WRAP2 - 1000}) {
        SCOPED_TRACE(start_ms);
        start(start_ms);
        send_shared(40);
        poll();
        ASSERT_EQ(p->view.source, Source::Shared);
        const int64_t stamped = t_ms();
        int64_t heard = stamped;

        // Silent until a poll finds the record expired (at 260 ms); from then on re-sent every
        // 20 ms up to 2 s after its stamp, the last ones with seq 39.
        while (t_ms() - stamped < 2000) {
            emu_clock_advance_us(&p->goggles, 20 * 1000);
            if (!p->shared.live) {
                send_shared(t_ms() - stamped < 1500 ? 40 : 39);
                heard = t_ms();
            }
            poll();
            long age = static_cast<long>(t_ms() - stamped);
            if (age < SHARED_FRESH_MS) continue;
            SCOPED_TRACE(age);
            ASSERT_FALSE(p->shared.live);
            ASSERT_TRUE(p->shared.blocked);
            ASSERT_EQ(p->shared.seq, 40);
            ASSERT_EQ(p->shared.heartbeat, Heartbeat::Present);
            ASSERT_EQ(line("shared in   :"),
                      format("shared in   : stale, last packet %ld ms ago (250 ms window)", age));
            ASSERT_EQ(line("bridge      :"),
                      format("bridge      : heartbeat OK (last datagram %ld ms ago)",
                             static_cast<long>(t_ms() - heard)));
        }

        // The broker falls silent; a program on another loopback port sends on, unheard.
        UdpSocket stranger("127.0.0.1", 0);
        ASSERT_TRUE(stranger.ok());
        const int64_t last = t_ms();
        while (t_ms() - last < 1000) {
            emu_clock_advance_us(&p->goggles, 20 * 1000);
            InputRecord r;
            r.session = SESSION;
            r.seq = 41;
            uint8_t d[BROKER_DATAGRAM_LEN];
            peer_build_broker_datagram(static_cast<uint32_t>(now_ms()), r, d);
            ASSERT_TRUE(stranger.send_to("127.0.0.1", sub_port, d, sizeof d));
            poll();
            EXPECT_EQ(p->shared.heartbeat,
                      t_ms() - last < 1000 ? Heartbeat::Present : Heartbeat::None)
                << t_ms() - last;
        }
        EXPECT_EQ(line("bridge      :"), "bridge      : NO HEARTBEAT (Ravelink not running?)");
        EXPECT_EQ(p->shared.seq, 40);
    }
}

// The helper behind both: exact while the difference fits, 0 for a stamp taken after now was
// read, and the largest age once the difference has come round, for good.
TEST(MsAge, NeverNegativeAndNeverWrapping) {
    constexpr int32_t DAY = 24 * 3600 * 1000;
    struct Case {
        const char* what;
        int32_t now, stamp, before, age;
    } cases[] = {
        {"renewed", 100, 100, 0, 0},
        {"taken 1 ms after now", 100, 101, 0, 0},
        {"taken across the clock's wrap", INT32_MIN + 5, INT32_MAX - 4, 0, 10},
        {"the largest exact age", INT32_MAX, 0, INT32_MAX - 20, INT32_MAX},
        {"2^31 ms", INT32_MIN, 0, INT32_MAX - 20, MS_AGE_MAX},
        {"2^31 ms and a day", INT32_MIN + DAY, 0, INT32_MAX - 20, MS_AGE_MAX},
        {"2^32 ms less a day, last seen 5 s old", -DAY, 0, 5000, MS_AGE_MAX},
        {"2^32 ms and 1500, last seen 5 s old", 1500, 0, 5000, MS_AGE_MAX},
        {"2^32 ms on, once the largest", 5, 0, MS_AGE_MAX, MS_AGE_MAX},
        {"2^32 + 2^31 - 1 ms on", INT32_MAX, 0, MS_AGE_MAX, MS_AGE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ms_age(c.now, c.stamp, c.before), c.age);
    }
}

} // namespace

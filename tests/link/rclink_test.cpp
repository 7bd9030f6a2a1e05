/*
 * Drives the receiver of the legacy RC stream over real loopback sockets and checks what it stores
 * and what it answers. A test binds the receiver, queues datagrams from a sender socket, then
 * calls rclink_receive with a clock value of its own choosing. The outcome is read from two sides:
 * the counters, sample and peer text in the link state, and the acks waiting at the sender. The
 * receiver's port is fixed, so a bound descriptor has to be closed before the next bind can
 * succeed. The last tests make bind and socket creation fail on purpose and compare the exact log
 * text.
 */
#include "link/rclink.h"

#include "emu/emu.h"
#include "peers/packets.h"
#include "udp.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The clock as the receiver is given it: negative, as it reads after 24.8 days of uptime.
constexpr int32_t NOW = -2000000000;

Bytes valid_packet(uint16_t seq, int16_t ail = 0) {
    RcSample s;
    s.channels[0] = ail;
    // The lowest valid throttle, -10000, so a packet counts as valid with a channel at the very
    // end of its range.
    s.channels[CH_THR] = -10000;
    s.seq = seq;
    Bytes b(RC_PACKET_LEN);
    peer_build_rc_packet(s, b.data());
    return b;
}

// Every ack waiting at the sender, without waiting for more: on loopback the program's sendto
// has already queued them by the time rclink_receive returns.
std::vector<RcAck> drain_acks(UdpSocket& sender, UdpFrom* last_from = nullptr) {
    std::vector<RcAck> acks;
    uint8_t buf[64];
    long n;
    // The timeout of 0 makes recv return a negative value once the queue is empty, which ends the
    // loop. An empty datagram would give 0 and still be looked at.
    while ((n = sender.recv(buf, sizeof buf, 0, last_from)) >= 0) {
        RcAck ack;
        EXPECT_TRUE(peer_parse_rc_ack(buf, static_cast<size_t>(n), &ack)) << "length " << n;
        // Added even when parsing failed, so the size of the result stays the number of datagrams
        // received.
        acks.push_back(ack);
    }
    return acks;
}

// The count includes ".", ".." and the descriptor opendir itself uses, so only the difference
// between two calls means anything. If the directory cannot be opened the result is 0.
int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

class RcLink : public ::testing::Test {
  protected:
    // Optional so that SetUp can destroy the old goggles and build new ones in the middle of a
    // test.
    std::optional<EmuGoggles> goggles;
    LegacyLinkState legacy_link;

    // Also called by a table's cases, each on records and goggles of its own.
    void SetUp() override {
        goggles.emplace();
        // This forgets the descriptor without closing it. A test that calls SetUp again must call
        // TearDown first, or the old socket keeps the port and the next bind fails.
        legacy_link = {};
    }
    void TearDown() override {
        if (legacy_link.fd >= 0) close(legacy_link.fd);
        // The framework runs TearDown once more after a table test has called it for its last
        // case. The reset keeps that second run from closing the same descriptor number again.
        legacy_link = {};
    }
    void bind_ok() {
        ASSERT_EQ(rclink_bind(&legacy_link), 0);
        ASSERT_GE(legacy_link.fd, 0);
    }
};

TEST_F(RcLink, AcksEachAcceptedPacketBackToItsSender) {
    bind_ok();
    UdpSocket sender("127.0.0.2", 0);
    ASSERT_TRUE(sender.ok());
    // Rejected datagrams first: they must not make the first accepted packet look like a later one.
    ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT, "", 0));
    // Cut one byte short of the 26 a packet has. The temporary vector lives until the end of the
    // full expression, so its data is still there while send_to runs.
    ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT, valid_packet(1).data(), 25));
    ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT, valid_packet(7, 1234).data(), 26));
    rclink_receive(&legacy_link, NOW);

    EXPECT_EQ(legacy_link.rejected, 2u);
    EXPECT_EQ(legacy_link.accepted, 1u);
    EXPECT_TRUE(legacy_link.has_sample);
    EXPECT_EQ(legacy_link.sample.seq, 7);
    EXPECT_EQ(legacy_link.sample.channels[0], 1234);
    EXPECT_EQ(legacy_link.sample.channels[CH_THR], -10000);
    EXPECT_EQ(legacy_link.last_packet_ms, NOW);
    EXPECT_EQ(std::string(legacy_link.peer), "127.0.0.2:" + std::to_string(sender.port()));
    EXPECT_FALSE(legacy_link.peer_is_loopback);

    UdpFrom from;
    std::vector<RcAck> acks = drain_acks(sender, &from);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].first, 1);
    EXPECT_EQ(acks[0].accepted, 1u);
    EXPECT_EQ(acks[0].seq, 7);
    // The ack leaves from the port the packet was sent to, not from a second socket.
    EXPECT_EQ(from.port, RCLINK_PORT);

    // Bound to any address: a packet to another local address is taken as well.
    ASSERT_TRUE(sender.send_to("127.0.0.9", RCLINK_PORT, valid_packet(8).data(), 26));
    rclink_receive(&legacy_link, NOW);
    acks = drain_acks(sender);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].first, 0);
    EXPECT_EQ(acks[0].accepted, 2u);
    EXPECT_EQ(acks[0].seq, 8);
}

TEST_F(RcLink, TakesAtMostEightDatagramsPerCall) {
    struct Case {
        // Both cases queue ten datagrams and leave two for the second call. With 3 invalid and 7
        // valid ones, the first call takes 3 + 5 = 8, which shows that rejected datagrams use up
        // the limit too.
        int invalid, valid;            // queued in this order
        uint32_t accepted1, rejected1; // after the first call
    } cases[] = {{0, 10, 8, 0}, {3, 7, 5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invalid);
        SetUp();
        bind_ok();
        UdpSocket sender("127.0.0.2", 0);
        for (int i = 0; i < c.invalid; ++i)
            ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT, "PNL", 3));
        for (int i = 0; i < c.valid; ++i)
            ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT,
                                       valid_packet(static_cast<uint16_t>(100 + i)).data(), 26));
        rclink_receive(&legacy_link, NOW);
        EXPECT_EQ(legacy_link.accepted, c.accepted1);
        EXPECT_EQ(legacy_link.rejected, c.rejected1);
        EXPECT_EQ(drain_acks(sender).size(), c.accepted1);

        rclink_receive(&legacy_link, NOW);
        EXPECT_EQ(legacy_link.accepted, static_cast<uint32_t>(c.valid));
        EXPECT_EQ(legacy_link.rejected, static_cast<uint32_t>(c.invalid));
        std::vector<RcAck> acks = drain_acks(sender);
        // Only the acks of the second call are left, as the first drain emptied the queue: 10 - 8
        // = 2 and 7 - 5 = 2.
        ASSERT_EQ(acks.size(), c.valid - c.accepted1);
        EXPECT_EQ(acks.back().accepted, static_cast<uint32_t>(c.valid));
        // Packets are numbered from 100, so the last is 109 in the first case and 106 in the
        // second.
        EXPECT_EQ(acks.back().seq, 100 + c.valid - 1);
        TearDown();
    }
}

TEST_F(RcLink, MalformedDatagramsAreCountedAndUnanswered) {
    bind_ok();
    const Bytes valid = valid_packet(5);
    // Resealing makes the CRC right again after the change, so the altered field alone can cause
    // the rejection. The CRC case must not reseal, or the damage would be undone.
    auto changed = [&](size_t at, uint8_t value, bool reseal) {
        Bytes b = valid;
        b[at] = value;
        if (reseal) peer_reseal_crc(b.data(), b.size());
        return b;
    };
    Bytes longer = valid;
    longer.resize(27);
    Bytes oversized = valid;
    oversized.resize(RCLINK_RX_BUFFER + 100); // cut to the buffer on receipt
    Bytes out_of_range = valid;
    // Channel 3 starts at byte 8 + 2 * 3 = 14, and -10001 is one below the lowest valid value.
    put_le16(&out_of_range[8 + 2 * 3], static_cast<uint16_t>(-10001));
    peer_reseal_crc(out_of_range.data(), out_of_range.size());
    const Bytes cases[] = {
        {},
        Bytes(valid.begin(), valid.begin() + 25),
        longer,
        oversized,
        changed(0, 'X', true), // magic
        changed(3, 2, true),   // version
        changed(4, 2, true),   // type
        changed(25, 0, false), // crc (the high byte is never 0 for this packet)
        out_of_range,
    };
    // Guards the CRC case: were this byte already 0, setting it to 0 would leave a valid packet.
    ASSERT_NE(valid[25], 0);

    UdpSocket sender("127.0.0.2", 0);
    for (const Bytes& b : cases)
        ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT, b.data(), b.size()));
    // Nine datagrams at eight per call need two calls; the third finds an empty queue and must
    // change nothing.
    rclink_receive(&legacy_link, NOW);
    rclink_receive(&legacy_link, NOW);
    rclink_receive(&legacy_link, NOW);

    EXPECT_EQ(legacy_link.rejected, std::size(cases));
    EXPECT_EQ(legacy_link.accepted, 0u);
    EXPECT_FALSE(legacy_link.has_sample);
    EXPECT_EQ(legacy_link.last_packet_ms, -1);
    EXPECT_STREQ(legacy_link.peer, "-");
    uint8_t buf[64];
    // Waits 50 ms instead of 0, so that a late answer would be caught as well.
    EXPECT_EQ(sender.recv(buf, sizeof buf, 50), -1) << "a malformed datagram was answered";
}

TEST_F(RcLink, PeerTextAndLoopbackFlagFollowValidPacketsOnly) {
    bind_ok();
    UdpSocket local("127.0.0.1", 5000);
    UdpSocket remote("127.0.0.2", 5000);
    ASSERT_TRUE(local.ok() && remote.ok());
    // It has the right length, so the rejection comes from its content.
    const Bytes bad = Bytes(RC_PACKET_LEN, 0);
    // The peer and loopback fields are what the link state must hold after the step; after an
    // invalid one they repeat the step before.
    struct Step {
        UdpSocket* from;
        bool valid;
        const char* peer;
        bool loopback;
    } steps[] = {
        {&local, true, "127.0.0.1:5000", true},   {&remote, true, "127.0.0.2:5000", false},
        {&local, false, "127.0.0.2:5000", false}, {&local, true, "127.0.0.1:5000", true},
        {&remote, false, "127.0.0.1:5000", true},
    };
    EXPECT_STREQ(legacy_link.peer, "-");
    uint16_t seq = 0;
    int32_t now = 1000, accepted_at = -1;
    for (const Step& s : steps) {
        SCOPED_TRACE(seq);
        // Grows on valid steps only, giving 1, 2, 2, 3, 3, so it is also the sequence number and
        // channel value expected after a rejected packet.
        if (s.valid) ++seq;
        Bytes b = s.valid ? valid_packet(seq, static_cast<int16_t>(seq)) : bad;
        ASSERT_TRUE(s.from->send_to("127.0.0.1", RCLINK_PORT, b.data(), b.size()));
        // The time moves on at every step, so a rejected packet that touched it would show: the
        // third arrives at 1003 and last_packet_ms must stay 1002.
        rclink_receive(&legacy_link, ++now);
        if (s.valid) accepted_at = now;
        EXPECT_STREQ(legacy_link.peer, s.peer);
        EXPECT_EQ(legacy_link.peer_is_loopback, s.loopback);
        // A rejected packet leaves the sample and its time as they were.
        EXPECT_EQ(legacy_link.sample.seq, seq);
        EXPECT_EQ(legacy_link.sample.channels[0], seq);
        EXPECT_EQ(legacy_link.last_packet_ms, accepted_at);
    }
}

TEST_F(RcLink, StoresTheTimeItIsGivenWhateverItsSign) {
    // Past 24.8 days up the millisecond clock reads negative; at 49.7 days it passes 0.
    for (int32_t now : {INT32_MIN + 5, 0, -1}) {
        SCOPED_TRACE(now);
        SetUp();
        bind_ok();
        UdpSocket sender("127.0.0.2", 0);
        ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT, valid_packet(1).data(), 26));
        rclink_receive(&legacy_link, now);
        // The time -1 is also what last_packet_ms holds before any packet, so only has_sample can
        // tell the two apart.
        EXPECT_TRUE(legacy_link.has_sample);
        EXPECT_EQ(legacy_link.last_packet_ms, now);
        EXPECT_EQ(drain_acks(sender).size(), 1u);
        TearDown();
    }
}

TEST_F(RcLink, BindFailureSaidOnceWhilePortIsTakenThenReportsRetries) {
    auto blocker = std::make_unique<UdpSocket>("127.0.0.1", RCLINK_PORT);
    ASSERT_TRUE(blocker->ok());
    // Counted after the blocker is open, so only sockets made by rclink_bind can change the
    // number.
    int fds_before = open_descriptors();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rclink_bind(&legacy_link), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "rclink: bind 0.0.0.0:26355 failed: Address already in use\n");
    EXPECT_EQ(legacy_link.fd, -1);
    EXPECT_EQ(legacy_link.bind_failures, 3);
    EXPECT_EQ(open_descriptors(), fds_before) << "a failed attempt left its socket open";
    rclink_receive(&legacy_link, NOW); // unbound: nothing to do, nothing to break

    blocker.reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rclink_bind(&legacy_link), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "rclink: bound 0.0.0.0:26355 (bind retries: 3)\n");
    ASSERT_GE(legacy_link.fd, 0);
    // Success does not clear the count; it still holds the three failures the log line reports.
    EXPECT_EQ(legacy_link.bind_failures, 3);
    // Without this flag the receive call below would block on the empty queue.
    EXPECT_TRUE(fcntl(legacy_link.fd, F_GETFL) & O_NONBLOCK);
    rclink_receive(&legacy_link, NOW); // nothing queued: returns at once
    EXPECT_EQ(legacy_link.accepted + legacy_link.rejected, 0u);
}

// No descriptor left for the socket: the first failure is said with the system's reason, the
// next ones only counted, also when the reason changes to the port being taken.
TEST_F(RcLink, SocketFailureSaidOnceThenOnlyCounted) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // Only the soft limit drops. The hard limit stays, which lets the process raise the soft one
    // again without privileges.
    none.rlim_cur = 0;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    int first = rclink_bind(&legacy_link);
    int second = rclink_bind(&legacy_link);
    // Restored before the blocker is made, as that needs a descriptor of its own.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    auto blocker = std::make_unique<UdpSocket>("127.0.0.1", RCLINK_PORT);
    ASSERT_TRUE(blocker->ok());
    // This attempt gets its socket and fails at the bind instead, yet must add nothing to the
    // captured text.
    int third = rclink_bind(&legacy_link);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "rclink: socket failed: Too many open files\n");
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(third, -1);
    EXPECT_EQ(legacy_link.fd, -1);
    EXPECT_EQ(legacy_link.bind_failures, 3);
}

} // namespace

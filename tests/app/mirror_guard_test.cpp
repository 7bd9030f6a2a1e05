// The mirror guard: a legacy stream from 127.0.0.1 is the goggles' own copy of their input, shown
// only until the shared input has worked once; from then on it must not hide the shared input's
// loss. The guard is set the way the program sets it, by a live record reaching its subscriber:
// the loop runs on the emulated goggles in virtual time and every input is a real datagram.
#include "app/monitor.h"
#include "emu/emu.h"
#include "link/arbitration.h"
#include "link/packet.h"
#include "link/rclink.h"
#include "link/shared_input.h"
#include "os/clock.h"
#include "peers/packets.h"
#include "test_program.h"
#include "udp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// How long a sent datagram may take to reach the program's socket on a loaded machine: a
// bound, not a pause.
constexpr int DELIVERY_TIMEOUT_MS = 10000;

::testing::AssertionResult delivered(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, DELIVERY_TIMEOUT_MS) == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no datagram reached the program's socket";
}

struct MirrorGuard : ::testing::Test {
    TestProgram p;
    UdpSocket mirror{"127.0.0.1", 0}; // the goggles' local copy of the legacy stream
    UdpSocket remote{"127.0.0.2", 0}; // a legacy sender on the network
    UdpSocket broker{"127.0.0.1", BROKER_PORT};
    uint16_t subscriber = 0;
    uint16_t legacy_seq = 100;
    uint16_t record_seq = 1;

    void SetUp() override {
        ASSERT_TRUE(mirror.ok() && remote.ok() && broker.ok());
        // Start-up and the first pass, which binds the legacy port, say so on standard error.
        ::testing::internal::CaptureStderr();
        int started = monitor_start(&p);
        if (started == 0) loop_pass(&p, now_ms());
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(started, 0);
        ASSERT_GE(p.legacy.fd, 0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(p.shared.ctrl.fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        subscriber = ntohs(a.sin_port);
    }

    // Channel 0 tells the senders apart on screen.
    void send_legacy(UdpSocket& from, int16_t ail) {
        RcSample s;
        s.seq = legacy_seq++;
        s.channels[0] = ail;
        uint8_t d[RC_PACKET_LEN];
        peer_build_rc_packet(s, d);
        ASSERT_TRUE(from.send_to("127.0.0.1", RCLINK_PORT, d, sizeof d));
        ASSERT_TRUE(delivered(p.legacy.fd));
    }
    void send_record(uint8_t flags) {
        InputRecord r;
        r.session = 0x6A7D;
        r.seq = record_seq++;
        r.flags = flags;
        uint8_t d[BROKER_DATAGRAM_LEN];
        peer_build_broker_datagram(static_cast<uint32_t>(emu_now_ms(p.goggles)), r, d);
        ASSERT_TRUE(broker.send_to("127.0.0.1", subscriber, d, sizeof d));
        ASSERT_TRUE(delivered(p.shared.ctrl.fd));
    }
};

TEST_F(MirrorGuard, TheMirrorIsShownOnlyUntilTheSharedInputHasWorkedOnce) {
    constexpr int16_t MIRRORED = 1111, REMOTE = -2222;

    // A broker that is heard but holds its input back has not worked: the mirror is shown.
    send_record(INPUT_FLAG_BLOCKED);
    send_legacy(mirror, MIRRORED);
    loop_pass(&p, now_ms());
    ASSERT_FALSE(p.shared.live);
    ASSERT_EQ(p.shared.heartbeat, Heartbeat::Present);
    EXPECT_EQ(p.view.source, Source::LegacyMirror);
    EXPECT_EQ(p.view.link_state, LinkState::Receiving);
    EXPECT_EQ(p.view.channels[0], MIRRORED);

    // One live record: the shared input has worked.
    send_record(0);
    send_legacy(mirror, MIRRORED);
    loop_pass(&p, now_ms());
    ASSERT_TRUE(p.shared.live);
    EXPECT_EQ(p.view.source, Source::Shared);

    // The broker falls silent while the mirror sends on, every packet taken and fresh: once the
    // record has gone stale nothing qualifies, and the loss shows.
    const uint32_t accepted = p.legacy.accepted;
    for (int pass = 0; p.shared.live && pass < 100; ++pass) {
        send_legacy(mirror, MIRRORED);
        loop_pass(&p, now_ms());
    }
    ASSERT_FALSE(p.shared.live);
    EXPECT_GT(p.legacy.accepted, accepted);
    EXPECT_TRUE(p.legacy.peer_is_loopback);
    EXPECT_LE(p.view.legacy_age_ms, LEGACY_FRESH_MS);
    EXPECT_EQ(p.view.source, Source::None);
    EXPECT_EQ(p.view.link_state, LinkState::Lost);
    EXPECT_EQ(p.view.channels[0], 0); // safe values

    // The guard bars the mirror alone: a sender on the network is still shown.
    send_legacy(remote, REMOTE);
    loop_pass(&p, now_ms());
    EXPECT_EQ(p.view.source, Source::LegacyDirect);
    EXPECT_EQ(p.view.channels[0], REMOTE);
}

} // namespace

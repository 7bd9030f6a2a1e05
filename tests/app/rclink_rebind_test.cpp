#include "app/monitor.h"
#include "emu/emu.h"
#include "os/clock.h"
#include "peers/packets.h"
#include "test_program.h"
#include "udp.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// The legacy port held by someone else at start: the loop says so once, retries every 500 ms,
// quietly, and reports the failed attempts once the port comes free.
TEST(LoopRebind, RetriesEvery500MsUntilThePortComesFree) {
    TestProgram p;
    UdpSocket blocker("0.0.0.0", RCLINK_PORT);
    ASSERT_TRUE(blocker.ok());
    if (monitor_start(&p) != 0) GTEST_SKIP() << "start-up refused on the emulated goggles";

    ::testing::internal::CaptureStderr();
    // Passes every 20 ms of virtual time: attempts at 0, 500, 1000 and 1500 ms, none between.
    const int64_t start_us = emu_clock_us(p.goggles);
    int failures_before_500 = -1;
    while (emu_clock_us(p.goggles) - start_us < 2000 * 1000) {
        loop_pass(&p, now_ms());
        if (emu_clock_us(p.goggles) - start_us == 500 * 1000)
            failures_before_500 = p.legacy.bind_failures;
    }
    EXPECT_EQ(failures_before_500, 1);
    EXPECT_EQ(p.legacy.bind_failures, 4);
    EXPECT_LT(p.legacy.fd, 0);

    blocker.close();
    loop_pass(&p, now_ms()); // at 2000 ms
    ASSERT_GE(p.legacy.fd, 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The first failure said once, then only the binding: two lines in all.
    const std::string failed = "rclink: bind 0.0.0.0:26355 failed: Address already in use\n";
    const std::string bound = "rclink: bound 0.0.0.0:26355 (bind retries: 4)\n";
    size_t at = err.find(failed), then = err.find(bound);
    ASSERT_NE(at, std::string::npos) << err;
    ASSERT_NE(then, std::string::npos) << err;
    EXPECT_EQ(err.find("rclink:"), at) << err;
    EXPECT_EQ(err.find("rclink:", at + 1), then) << err;
    EXPECT_EQ(err.find("rclink:", then + 1), std::string::npos) << err;

    // Bound for good: later passes take packets and never try again.
    UdpSocket sender("127.0.0.2", 0);
    RcSample s;
    s.seq = 3;
    uint8_t packet[RC_PACKET_LEN];
    peer_build_rc_packet(s, packet);
    ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT, packet, sizeof packet));
    int fd = p.legacy.fd;
    for (int i = 0; i < 30; ++i) loop_pass(&p, now_ms());
    EXPECT_EQ(p.legacy.fd, fd);
    EXPECT_EQ(p.legacy.bind_failures, 4);
    EXPECT_EQ(p.legacy.accepted, 1u);
    uint8_t ack[64];
    EXPECT_EQ(sender.recv(ack, sizeof ack, 0), static_cast<long>(RC_ACK_LEN));
}

} // namespace

// The simulator in real time with both of its ports flooded from other processes, as fast as
// the machine sends: the legacy port from a sender on 127.0.0.2, the shared-input socket from
// a broker stand-in on 127.0.0.1:26356 and from a stranger's port. Valid and invalid datagrams
// are mixed. The loop must keep drawing, a frame a period by its own time (the wall-clock time
// less the time it waited for a CPU, from /proc/<pid>/schedstat, with the frames from the pan
// times in the simulator's trace) while it sleeps for a good part of that time; its memory must
// stay flat, every ack must be right and the accepted count must stay within what the
// receiver's batches allow (a receiver that drains the flood without a bound still draws in
// time on a fast machine; the count is what catches it).
//
// 10 s of flood after the first ten frames under it; PELIAN_LONG=1 makes it 30 s.
#include "app/timing.h"
#include "link/packet.h"
#include "peers/packets.h"
#include "sim_process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t LEGACY_PORT = 26355;
constexpr uint16_t BROKER = 26356;

bool long_run() {
    const char* v = std::getenv("PELIAN_LONG");
    return v && *v && std::strcmp(v, "0") != 0;
}

sockaddr_in addr(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

int udp_bound(const char* ip, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = addr(ip, port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
}

// What a flooder reports back to the test through a pipe.
struct FloodReport {
    uint64_t valid = 0;
    uint64_t invalid = 0;
    uint64_t acks = 0;
    uint64_t bad_acks = 0; // unparsable, wrong first flag, unknown seq, count not increasing
    uint32_t last_accepted = 0;
    int setup_error = 0;
};

// Set in a flooder when the test asks it to stop and report.
volatile sig_atomic_t flood_stop = 0;
void on_flood_stop(int) {
    flood_stop = 1;
}

void report_and_exit(int fd, const FloodReport& r) {
    (void)!write(fd, &r, sizeof r);
    _exit(0);
}

// Legacy flooder: two valid packets in three, the rest damaged, short, long or junk. Valid
// packets carry even seq numbers, so an ack for anything else is wrong.
void flood_legacy(int report_fd) {
    FloodReport r;
    int fd = udp_bound("127.0.0.2", 0);
    if (fd < 0) {
        r.setup_error = 1;
        report_and_exit(report_fd, r);
    }
    sockaddr_in to = addr("127.0.0.1", LEGACY_PORT);
    uint16_t seq = 0;
    uint8_t big[2100] = {};
    uint32_t junk = 12345;
    for (uint64_t i = 0; !flood_stop; ++i) {
        RcSample s;
        uint8_t d[RC_PACKET_LEN];
        const uint8_t* data = d;
        size_t len = RC_PACKET_LEN;
        bool valid = i % 3 != 2;
        if (valid) {
            s.seq = seq;
            seq = static_cast<uint16_t>(seq + 2);
            for (int c = 0; c < CHANNEL_COUNT; ++c)
                s.channels[c] = static_cast<int16_t>((i * 37 + c * 1000) % 20001 - 10000);
            peer_build_rc_packet(s, d);
        } else {
            s.seq = 1; // odd: never acked
            peer_build_rc_packet(s, d);
            switch ((i / 3) % 4) {
            case 0:
                d[24] ^= 0x5A;
                break;
            case 1:
                len = RC_PACKET_LEN - 1;
                break;
            case 2:
                std::memcpy(big, d, sizeof d);
                data = big;
                len = sizeof big; // cut to 2048 by the receiver: still the wrong length
                break;
            default:
                for (auto& b : d) b = static_cast<uint8_t>(junk = junk * 1103515245 + 12345);
                break;
            }
        }
        if (sendto(fd, data, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(len)) {
            valid ? ++r.valid : ++r.invalid;
        }
        uint8_t buf[64];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) >= 0) {
            ++r.acks;
            RcAck ack;
            bool ok = peer_parse_rc_ack(buf, static_cast<size_t>(n), &ack) && ack.seq % 2 == 0 &&
                      ack.accepted > r.last_accepted && ack.first == (ack.accepted == 1 ? 1 : 0);
            if (!ok) ++r.bad_acks;
            if (ack.accepted > r.last_accepted) r.last_accepted = ack.accepted;
        }
    }
    report_and_exit(report_fd, r);
}

// Shared-input flooder: the broker stand-in learns the subscriber's port from its request,
// then sends fresh valid datagrams mixed with invalid ones, and a stranger on another port
// sends valid datagrams that must be dropped.
void flood_shared(int report_fd) {
    FloodReport r;
    int broker = udp_bound("127.0.0.1", BROKER);
    int stranger = udp_bound("127.0.0.1", 0);
    if (broker < 0 || stranger < 0) {
        r.setup_error = 1;
        report_and_exit(report_fd, r);
    }
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    uint8_t req[16];
    while (recvfrom(broker, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &from_len) <
           0) {
        if (flood_stop) {
            r.setup_error = 2;
            report_and_exit(report_fd, r);
        }
        usleep(1000);
        from_len = sizeof from;
    }
    InputRecord rec;
    rec.session = 0xF100D;
    rec.flags = INPUT_FLAG_GAMEPAD;
    for (uint64_t i = 0; !flood_stop; ++i) {
        rec.seq = static_cast<uint16_t>(i);
        rec.axes[0] = static_cast<int16_t>(i % 20001 - 10000);
        rec.counters[0] = static_cast<uint8_t>(i / 50);
        uint8_t d[BROKER_DATAGRAM_LEN + 1];
        peer_build_broker_datagram(static_cast<uint32_t>(mono_ms()), rec, d);
        size_t len = BROKER_DATAGRAM_LEN;
        int fd = broker;
        bool valid = true;
        switch (i % 6) {
        case 3:
            d[8 + 20] ^= 0x40;
            valid = false;
            break; // CRC no longer matches
        case 4:
            len = BROKER_DATAGRAM_LEN + 1;
            valid = false;
            break; // one byte too long
        case 5:
            fd = stranger;
            valid = false;
            break; // right bytes, wrong port
        default:
            break;
        }
        if (sendto(fd, d, len, 0, reinterpret_cast<sockaddr*>(&from), sizeof from) ==
            static_cast<ssize_t>(len)) {
            valid ? ++r.valid : ++r.invalid;
        }
        while (recv(broker, req, sizeof req, 0) >= 0) {
        }
    }
    report_and_exit(report_fd, r);
}

// A flooder in a child process of its own, flooding until it is stopped (or goes with the
// test), then reporting what it sent and heard.
class Flooder {
  public:
    explicit Flooder(void (*body)(int report_fd)) {
        int p[2];
        if (pipe(p) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(p[0]);
            struct sigaction sa {};
            sa.sa_handler = on_flood_stop;
            sigaction(SIGTERM, &sa, nullptr);
            body(p[1]);
        }
        close(p[1]);
        fd_ = p[0];
    }
    ~Flooder() {
        if (pid_ > 0) stop();
    }
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

    bool started() const { return pid_ > 0; }
    FloodReport stop() {
        FloodReport r;
        kill(pid_, SIGTERM);
        if (read(fd_, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.setup_error = -1;
        close(fd_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return r;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Times of the frame pans (to 1080 or 2160) in the trace.
std::vector<int64_t> frame_pan_times(const std::string& trace) {
    std::vector<int64_t> t;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("fb FBIOPAN_DISPLAY yoffset=1080") == std::string::npos &&
            line.find("fb FBIOPAN_DISPLAY yoffset=2160") == std::string::npos)
            continue;
        t.push_back(std::strtoll(line.c_str(), nullptr, 10));
    }
    return t;
}

bool wait_for(const SimProcess& sim, const char* text, int timeout_ms) {
    int64_t until = mono_ms() + timeout_ms;
    while (mono_ms() < until) {
        if (sim.err().find(text) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

TEST(Flood, LoopKeepsDrawingWithBothPortsFlooded) {
    const int flood_ms = long_run() ? 30000 : 10000;
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string trace = dir + "/flood.trace";
    std::string png = dir + "/flood.png";
    // The diagnostics view (MIDDLE after a second) shows the counters in the last frame, kept
    // with the trace when the test fails.
    SimProcess sim({"--trace", trace, "--png", png, "--keys", "middle@1000-1100"}, dir, "sim");
    ASSERT_TRUE(wait_for(sim, "rclink: bound", 10000)) << sim.err();

    const int64_t start = mono_ms();
    Flooder legacy(flood_legacy);
    Flooder shared(flood_shared);
    ASSERT_TRUE(legacy.started() && shared.started());

    // The flood under way and every path of the loop touched (the view toggles at 1 s) before
    // anything is measured: ten frames drawn under it. The trace counts its own time from the
    // program's start, not the host's clock: what happened by a moment of the test is what the
    // trace holds then, since it is written a whole line at a time as things happen.
    auto pans_now = [&] { return static_cast<long>(frame_pan_times(read_text(trace)).size()); };
    const long pans_at_start = pans_now();
    const int64_t deadline = mono_ms() + 30000;
    while (pans_now() - pans_at_start < 10 && mono_ms() < deadline) usleep(20000);
    ASSERT_GE(pans_now() - pans_at_start, 10) << "no frames under the flood";

    const long rss_before = sim.rss_kb();
    SchedTimes sched_before, sched_after;
    ASSERT_TRUE(sim.sched_times(&sched_before)) << "no /proc/<pid>/schedstat";
    const int64_t flood_from = mono_ms();
    const long pans_from = pans_now();
    while (mono_ms() < flood_from + flood_ms) usleep(20000);
    const int64_t flood_to = mono_ms();
    const long pans_to = pans_now();
    ASSERT_TRUE(sim.sched_times(&sched_after));
    const long rss_after = sim.rss_kb();
    const FloodReport lr = legacy.stop();
    const FloodReport sr = shared.stop();
    const double run_secs = (mono_ms() - start) / 1000.0;

    sim.signal(SIGTERM);
    ASSERT_TRUE(sim.wait(5000)) << "no exit after SIGTERM";
    ASSERT_TRUE(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) == 0) << sim.err();
    std::string err = sim.err();
    EXPECT_NE(err.find("gui-page=intact buzzer=off"), std::string::npos) << err;
    EXPECT_NE(err.find("sim: exit=0 yoffset=0"), std::string::npos) << err;

    ASSERT_EQ(lr.setup_error, 0);
    ASSERT_EQ(sr.setup_error, 0);
    std::printf(
        "flood: %.1f s; legacy %llu valid + %llu invalid sent (%.0f/s), %llu acks, "
        "accepted %u; shared %llu valid + %llu invalid sent (%.0f/s); VmRSS %ld -> %ld kB\n",
        run_secs, static_cast<unsigned long long>(lr.valid),
        static_cast<unsigned long long>(lr.invalid), (lr.valid + lr.invalid) / run_secs,
        static_cast<unsigned long long>(lr.acks), lr.last_accepted,
        static_cast<unsigned long long>(sr.valid), static_cast<unsigned long long>(sr.invalid),
        (sr.valid + sr.invalid) / run_secs, rss_before, rss_after);

    // Acks: every one well formed, for a valid packet, counting up; the count within what
    // batches of 8, twice on a frame pass, allow (at most 480 a second). A receiver that
    // drains the flood without a bound keeps drawing on a fast machine: this is what sees it.
    EXPECT_EQ(lr.bad_acks, 0u);
    EXPECT_GT(lr.acks, 100u);
    EXPECT_LE(lr.last_accepted, lr.valid);
    EXPECT_LE(lr.last_accepted, 480 * (run_secs + 1));
    EXPECT_GT(sr.valid, 1000u);

    // Memory flat.
    ASSERT_GT(rss_before, 0);
    EXPECT_LT(rss_after - rss_before, 2048) << "VmRSS " << rss_before << " -> " << rss_after;

    // The loop's pace, in the program's own time: the wall-clock time of the flood less the time
    // the program was ready to run but waited for a CPU that the machine gave to others. A
    // starved loop draws late by the wall clock but on time by its own, since a frame is due a
    // period after the last one whatever happened in between; a stalled loop falls behind by
    // either. And a sound loop sleeps 20 ms every pass, so it spends well under 80% of its own
    // time on a CPU however little of one the machine gives it; a loop that spins or drains
    // without end spends all of it.
    const long frames = pans_to - pans_from;
    const double cpu_ms = (sched_after.on_cpu_ns - sched_before.on_cpu_ns) / 1e6;
    const double waited_ms = (sched_after.run_delay_ns - sched_before.run_delay_ns) / 1e6;
    const double own_ms = static_cast<double>(flood_to - flood_from) - waited_ms;
    std::printf("flood: %ld frames in %lld ms, %.0f ms of it waiting for a CPU; per frame %.1f ms "
                "of own time, %.1f ms on a CPU (%.0f%% of own time)\n",
                frames, static_cast<long long>(flood_to - flood_from), waited_ms,
                own_ms / std::max(frames, 1L), cpu_ms / std::max(frames, 1L),
                100.0 * cpu_ms / own_ms);
    // Wall-clock intervals, for the record only: a busy machine stretches them at will.
    std::vector<int64_t> pans = frame_pan_times(read_text(trace)), intervals;
    for (long i = pans_from + 1; i < pans_to && i < static_cast<long>(pans.size()); ++i)
        intervals.push_back(pans[i] - pans[i - 1]);
    std::sort(intervals.begin(), intervals.end());
    if (!intervals.empty())
        std::printf("flood: wall-clock frame intervals: median %lld ms, 99%% %lld ms\n",
                    static_cast<long long>(intervals[intervals.size() / 2]),
                    static_cast<long long>(intervals[intervals.size() * 99 / 100]));
    ASSERT_GT(frames, 0) << "the loop stopped drawing";
    EXPECT_LT(own_ms / frames, 2 * FRAME_PERIOD_MS)
        << "frames further apart than two frame periods of the program's own time";
    EXPECT_LT(cpu_ms, 0.8 * own_ms) << "the loop kept a CPU busy instead of sleeping";
    if (!HasFailure())
        remove_dir(dir);
    else
        std::printf("flood: outputs kept in %s\n", dir.c_str());
}

} // namespace

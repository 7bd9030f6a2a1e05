// rclink-send: a legacy RC-LINK sender. Sends RcLinkPackets at a steady rate to goggles on the
// network (or the simulator), checks every ack that comes back on the same socket, and ends
// with one summary line. Exit status 0 only when every packet was acked and no ack was bad.
#include "../common/tool.h"
#include "peers/packets.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const char USAGE[] =
    "usage: rclink-send [--to ADDR[:PORT]] [--bind ADDR[:PORT]] [--rate N] [--count N | "
    "--duration MS] [--center | --channels V[,V...] | --sweep MS] [--flags N] [--seq N] "
    "[--ack-wait MS] [--send-rejected] [--quiet]";

const char HELP[] =
    "  --to ADDR[:PORT]     where the packets go (127.0.0.1:26355)\n"
    "  --bind ADDR[:PORT]   where they come from and the acks go (0.0.0.0, any port)\n"
    "  --rate N             packets per second, 1-100000 (50)\n"
    "  --count N            packets to send, 0-4294967295, 0: until SIGINT or SIGTERM (100)\n"
    "  --duration MS        send for MS ms instead of a count, 0-4294967295 (none)\n"
    "  --center             every channel at 0 (the default)\n"
    "  --channels V[,V...]  these values, 1 to 8, each -10000-10000: the monitor's scale, shown "
    "as -1.00..+1.00 and 1000-2000 us; the rest 0 (none)\n"
    "  --sweep MS           every channel on a sine of this period, 1-3600000 ms (none)\n"
    "  --flags N            the packets' flags byte, 0-255 (0)\n"
    "  --seq N              the first packet's seq, 0-65535 (0)\n"
    "  --ack-wait MS        how long the acks get after the last packet, 0-600000 ms (500)\n"
    "  --send-rejected      let --channels go to -32768-32767: the monitor rejects a packet with "
    "a value past +-10000, unacked (off)\n"
    "  --quiet              no line for each bad ack or failed send (off)\n"
    "  --help               this text\n";

enum ChannelMode { CHANNELS_CENTER, CHANNELS_FIXED, CHANNELS_SWEEP };

struct Options {
    sockaddr_in to = tool_addr("127.0.0.1", 26355);
    sockaddr_in bind = tool_addr("0.0.0.0", 0);
    uint64_t rate = 50;       // packets per second
    uint64_t count = 100;     // 0: until SIGINT or SIGTERM
    int64_t duration_ms = -1; // instead of count (they exclude each other)
    ChannelMode mode = CHANNELS_CENTER;
    int16_t fixed[CHANNEL_COUNT] = {};
    uint64_t sweep_ms = 4000;
    uint8_t flags = 0;
    uint16_t seq = 0;
    uint64_t ack_wait_ms = 500; // after the last packet
    bool quiet = false;
    bool send_rejected = false; // --channels may go past the monitor's scale
};

volatile sig_atomic_t stop_requested = 0;
void on_stop(int) {
    stop_requested = 1;
}

// The monitor's scale: full deflection at +-10000, shown as +-1.00 and 2000 / 1000 us. A value
// past it makes the monitor drop the whole packet unacked, so one is sent only on request.
constexpr int64_t MONITOR_CHANNEL_MAX = 10000;

const char* parse_channel(const char* text, bool send_rejected, int16_t* out) {
    int64_t v = 0;
    if (!tool_parse_i64(text, INT16_MIN, INT16_MAX, &v))
        return "is not a whole number from -32768 to 32767";
    if (!send_rejected && (v < -MONITOR_CHANNEL_MAX || v > MONITOR_CHANNEL_MAX))
        return "is outside -10000..10000, the scale the monitor accepts: it would reject the "
               "packet (--send-rejected sends it anyway)";
    *out = static_cast<int16_t>(v);
    return nullptr;
}

Options parse(int argc, char** argv) {
    Options o;
    ToolArgs args{argc, argv};
    ToolChoice amount, channels;
    // --send-rejected may come after --channels: it is looked for before the values are read.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--send-rejected") == 0) o.send_rejected = true;
    while (args.next()) {
        if (args.is("--to")) {
            if (!tool_parse_addr(args.value(), &o.to) || o.to.sin_port == 0) args.bad();
        } else if (args.is("--bind")) {
            if (!tool_parse_addr(args.value(), &o.bind)) args.bad();
        } else if (args.is("--rate")) {
            args.number(1, 100000, &o.rate);
        } else if (args.is("--count")) {
            if (args.choose(&amount)) args.number(0, UINT32_MAX, &o.count);
        } else if (args.is("--duration")) {
            if (args.choose(&amount)) args.number(0, UINT32_MAX, &o.duration_ms);
        } else if (args.is("--center")) {
            if (args.choose(&channels) && args.flag()) o.mode = CHANNELS_CENTER;
        } else if (args.is("--channels")) {
            int n = 0;
            std::memset(o.fixed, 0, sizeof o.fixed);
            if (args.choose(&channels))
                args.list(CHANNEL_COUNT, [&](const char* item) {
                    return parse_channel(item, o.send_rejected, &o.fixed[n++]);
                });
            o.mode = CHANNELS_FIXED;
        } else if (args.is("--sweep")) {
            if (args.choose(&channels)) args.number(1, 3600000, &o.sweep_ms);
            o.mode = CHANNELS_SWEEP;
        } else if (args.is("--flags")) {
            args.number(0, UINT8_MAX, &o.flags);
        } else if (args.is("--seq")) {
            args.number(0, UINT16_MAX, &o.seq);
        } else if (args.is("--ack-wait")) {
            args.number(0, 600000, &o.ack_wait_ms);
        } else if (args.is("--send-rejected")) {
            o.send_rejected = args.flag();
        } else if (args.is("--quiet")) {
            o.quiet = args.flag();
        } else if (args.is("--help")) {
            if (args.help()) tool_help_exit(USAGE, HELP);
        } else {
            args.unknown();
        }
    }
    if (!args.ok()) tool_usage_exit("rclink-send", USAGE, args.error.c_str());
    return o;
}

void fill_channels(const Options& o, int64_t t_us, int16_t out[CHANNEL_COUNT]) {
    if (o.mode == CHANNELS_FIXED) {
        std::memcpy(out, o.fixed, sizeof o.fixed);
        return;
    }
    if (o.mode == CHANNELS_CENTER) {
        std::memset(out, 0, CHANNEL_COUNT * sizeof out[0]);
        return;
    }
    // Every channel on the same sine, each an eighth of a turn behind the one before.
    const double turn = static_cast<double>(t_us) / (static_cast<double>(o.sweep_ms) * 1000.0);
    for (int i = 0; i < CHANNEL_COUNT; ++i)
        out[i] =
            static_cast<int16_t>(std::lround(10000.0 * std::sin(2.0 * M_PI * (turn + i / 8.0))));
}

// What the acks tell about the receiver.
struct AckCheck {
    std::vector<int64_t> sent_us = std::vector<int64_t>(65536, -1); // per seq; -1: not awaiting
    uint64_t sent = 0;
    uint64_t acked = 0;
    uint64_t bad = 0;
    uint64_t send_errors = 0;
    bool any_ack = false;
    uint32_t last_accepted = 0;
    std::vector<double> rtt_ms;
};

void check_ack(AckCheck& c, const uint8_t* buf, size_t len, int64_t now_us, bool quiet) {
    RcAck ack;
    const char* fault = nullptr;
    if (!peer_parse_rc_ack(buf, len, &ack))
        fault = "malformed (length, magic, type or CRC)";
    else if (c.sent_us[ack.seq] < 0)
        fault = "echoes a seq that is not awaiting an ack";
    else if (c.any_ack && ack.accepted <= c.last_accepted)
        fault = "accepted count did not grow";
    else if (c.any_ack && ack.first)
        fault = "first flag on a later ack";
    else if (!c.any_ack && (ack.first != 0) != (ack.accepted == 1))
        fault = "first flag disagrees with the accepted count";
    if (fault) {
        c.bad++;
        if (!quiet) std::fprintf(stderr, "rclink-send: bad ack: %s\n", fault);
        return;
    }
    c.rtt_ms.push_back(static_cast<double>(now_us - c.sent_us[ack.seq]) / 1000.0);
    c.sent_us[ack.seq] = -1;
    c.acked++;
    c.any_ack = true;
    c.last_accepted = ack.accepted;
}

void drain_acks(int fd, const Options& o, AckCheck& c) {
    for (;;) {
        uint8_t buf[64];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                             &from_len);
        if (n < 0) return;
        // Only the target answers; anything else on this port is not ours to judge.
        if (!tool_same_addr(from, o.to)) continue;
        check_ack(c, buf, static_cast<size_t>(n), tool_now_us(), o.quiet);
    }
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t idx = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(idx, v.size() - 1)];
}

// The packet of seq, sent now; counted in c, or its failure said once.
void send_packet(int fd, const Options& o, AckCheck& c, uint16_t seq, int64_t t_us) {
    RcSample s;
    s.seq = seq;
    s.flags = o.flags;
    fill_channels(o, t_us, s.channels);
    uint8_t pkt[RC_PACKET_LEN];
    peer_build_rc_packet(s, pkt);
    if (sendto(fd, pkt, sizeof pkt, 0, reinterpret_cast<const sockaddr*>(&o.to), sizeof o.to) ==
        static_cast<ssize_t>(sizeof pkt)) {
        c.sent_us[seq] = tool_now_us();
        c.sent++;
    } else {
        if (c.send_errors++ == 0 && !o.quiet) std::perror("rclink-send: sendto");
    }
}

// unacked: the packets sent that no good ack answered (lost, rejected by the monitor, or
// answered only by a bad ack).
void print_summary(const AckCheck& c) {
    const auto sent = static_cast<unsigned long long>(c.sent);
    const auto acked = static_cast<unsigned long long>(c.acked);
    const auto bad = static_cast<unsigned long long>(c.bad);
    const unsigned long long unacked = sent - acked;
    if (c.rtt_ms.empty()) {
        std::printf("rclink-send: sent %llu acked %llu bad %llu unacked %llu rtt median - p99 -\n",
                    sent, acked, bad, unacked);
    } else {
        std::printf("rclink-send: sent %llu acked %llu bad %llu unacked %llu rtt median %.3f ms "
                    "p99 %.3f ms\n",
                    sent, acked, bad, unacked, percentile(c.rtt_ms, 0.5),
                    percentile(c.rtt_ms, 0.99));
    }
    std::fflush(stdout);
}

// Sends at the rate until the count, the duration or a stop, gives the acks their wait, and
// prints the summary: the exit status.
int run_sender(const Options& o) {
    int fd = tool_udp_bound("rclink-send", o.bind);
    if (fd < 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    AckCheck c;
    const int64_t period_us = static_cast<int64_t>(1000000 / o.rate);
    const int64_t start_us = tool_now_us();
    int64_t next_us = start_us;
    int64_t last_send_us = start_us;
    uint16_t seq = o.seq;
    bool sending = true;
    for (;;) {
        int64_t now = tool_now_us();
        // A stop ends the sending; the acks still in flight get their wait.
        if (sending && stop_requested) {
            sending = false;
            last_send_us = now;
        }
        if (sending) {
            bool done = o.duration_ms >= 0 ? now - start_us >= o.duration_ms * 1000
                                           : o.count != 0 && c.sent >= o.count;
            if (done) sending = false;
        }
        if (!sending) {
            bool all_acked = c.acked == c.sent;
            if (all_acked || now - last_send_us >= static_cast<int64_t>(o.ack_wait_ms) * 1000)
                break;
        }
        if (sending && now >= next_us) {
            send_packet(fd, o, c, seq, now - start_us);
            last_send_us = now;
            seq = static_cast<uint16_t>(seq + 1);
            next_us += period_us;
            if (next_us < now - period_us) next_us = now; // fell behind: do not burst
            continue;
        }
        int64_t wait_us = sending ? next_us - now : last_send_us + o.ack_wait_ms * 1000 - now;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::max<int64_t>(0, (wait_us + 999) / 1000)));
        drain_acks(fd, o, c);
    }
    drain_acks(fd, o, c);
    print_summary(c);
    if (o.send_rejected && c.acked < c.sent && !o.quiet)
        std::fprintf(stderr,
                     "rclink-send: %llu packets unacked: --send-rejected values past "
                     "+-10000 are the monitor's to reject\n",
                     static_cast<unsigned long long>(c.sent - c.acked));
    close(fd);
    bool ok = c.sent > 0 && c.acked == c.sent && c.bad == 0 && c.send_errors == 0;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    return run_sender(parse(argc, argv));
}

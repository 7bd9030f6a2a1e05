// pelian-broker: a stand-in for the goggles' shared-input broker. Subscribers send "PNSB"; each
// is kept for 3000 ms after its last request and gets the current InputPacket in a
// BrokerDatagram every 20 ms. The input comes from a built-in feeder that moves the sticks in
// circles and taps the buttons one after another.
//
// SIGUSR1 toggles "blocked", SIGUSR2 starts a new session, SIGINT/SIGTERM end it.
#include "../common/tool.h"
#include "peers/packets.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs a small UDP server in one thread. The options become an Options value, and the loop in
// run_broker then acts on signal flags, makes new input, drops silent subscribers, sends, and
// sleeps in poll until the next due time or a request. One Feeder holds the only current record:
// the feeding code writes it, and sending packs it once for the whole Broker table. Signal
// handlers just set flags that the loop picks up, so the record and the table are changed from the
// loop alone and need no lock.
const char USAGE[] =
    "usage: pelian-broker [--bind ADDR[:PORT]] [--profile gamepad|rc] [--session ID] "
    "[--hold BUTTONS] [--tap-ms N] [--circle-ms N] [--feed-ms N] [--resend-ms N] [--blocked] "
    "[--new-session-ms N] [--no-feeder] [--duration MS] [--quiet]";

const char HELP[] =
    "  --bind ADDR[:PORT]  where subscribers reach the broker (127.0.0.1:26356)\n"
    "  --profile NAME      gamepad or rc: what the feeder stands for (gamepad)\n"
    "  --session ID        the first session's ID, 1-4294967295 (chosen at start)\n"
    "  --hold BUTTONS      buttons held all the time, NAME[,NAME...] of A B X Y L1 R1 L2 R2 SELECT "
    "START L3 R3 UP DOWN LEFT RIGHT (none)\n"
    "  --tap-ms N          one tap of the next button every N ms, 0-3600000, 0: none (600)\n"
    "  --circle-ms N       one turn of the sticks' circles, 1-3600000 ms (4000)\n"
    "  --feed-ms N         new input from the feeder every N ms, 1-3600000 (20)\n"
    "  --resend-ms N       the current packet to each subscriber every N ms, 1-3600000 (20)\n"
    "  --blocked           the input held back from the start; SIGUSR1 toggles it (off)\n"
    "  --new-session-ms N  a new session every N ms, 0-3600000, 0: only on SIGUSR2 (0)\n"
    "  --no-feeder         no input, blocked records only; excludes --hold, --tap-ms, --circle-ms, "
    "--feed-ms (off)\n"
    "  --duration MS       end after MS ms, 0-4294967295 (until SIGINT or SIGTERM)\n"
    "  --quiet             no line for each subscriber, expiry or new session (off)\n"
    "  --help              this text\n";

// In microseconds, like the tool_now_us() times it is compared with.
constexpr int64_t SUBSCRIPTION_US = 3000 * 1000;
constexpr int MAX_SUBSCRIBERS = 32;

struct Options {
    sockaddr_in bind = tool_addr("127.0.0.1", 26356);
    bool gamepad = true;
    // 0 can mean "not given" because --session accepts nothing below 1.
    uint32_t session = 0;  // 0: chosen at start
    uint16_t hold = 0;     // buttons held all the time
    uint64_t tap_ms = 600; // one tap of the next button per period; 0: no taps
    uint64_t circle_ms = 4000;
    uint64_t feed_ms = 20;
    uint64_t resend_ms = 20;
    bool blocked = false;
    uint64_t new_session_ms = 0; // 0: never on a timer
    bool no_feeder = false;
    // Signed so that -1 can mean no limit; 0 is a real duration and ends the loop on its first
    // pass.
    int64_t duration_ms = -1;
    bool quiet = false;
};

// These are flags, not counts: two SIGUSR1 that arrive before the loop looks make one toggle.
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t toggle_blocked = 0;
volatile sig_atomic_t new_session = 0;

// Only stores a flag, because printing and changing the record are not allowed at an arbitrary
// point of the interrupted code; act_on_signals does that work later.
void on_signal(int signo) {
    if (signo == SIGUSR1)
        toggle_blocked = 1;
    else if (signo == SIGUSR2)
        new_session = 1;
    else
        stop_requested = 1;
}

// Returns nullptr on a match, else the words that complete an error message about the name. A
// match adds its bit to the mask, so L1, button 4, adds 0x10, and naming a button twice changes
// nothing.
const char* parse_button(const char* name, uint16_t* mask) {
    for (int b = 0; b < BUTTON_COUNT; ++b) {
        if (strcasecmp(name, BUTTON_NAMES[b]) == 0) {
            *mask = static_cast<uint16_t>(*mask | (1u << b));
            return nullptr;
        }
    }
    return "is no button (A, B, X, Y, L1, R1, L2, R2, SELECT, START, L3, R3, UP, DOWN, LEFT, "
           "RIGHT)";
}

Options parse(int argc, char** argv) {
    Options o;
    ToolArgs args{argc, argv};
    char feeder_option[40] = {}; // an option only the feeder uses, if one was given
    while (args.next()) {
        // Noted ahead of the chain below, so the option is still parsed by its own branch.
        for (const char* f : {"--hold", "--tap-ms", "--circle-ms", "--feed-ms"})
            if (args.is(f)) std::snprintf(feeder_option, sizeof feeder_option, "%s", f);
        if (args.is("--bind")) {
            if (!tool_parse_addr(args.value(), &o.bind)) args.bad();
        } else if (args.is("--profile")) {
            const char* v = args.value();
            o.gamepad = std::strcmp(v, "gamepad") == 0;
            if (!o.gamepad && std::strcmp(v, "rc") != 0)
                args.fail("bad --profile '%s' (gamepad or rc)", v);
        } else if (args.is("--session")) {
            args.number(1, UINT32_MAX, &o.session);
        } else if (args.is("--hold")) {
            // parse_button only adds bits, so the mask has to start empty for this list.
            o.hold = 0;
            args.list(BUTTON_COUNT, [&](const char* item) { return parse_button(item, &o.hold); });
        } else if (args.is("--tap-ms")) {
            args.number(0, 3600000, &o.tap_ms);
        } else if (args.is("--circle-ms")) {
            args.number(1, 3600000, &o.circle_ms);
        } else if (args.is("--feed-ms")) {
            args.number(1, 3600000, &o.feed_ms);
        } else if (args.is("--resend-ms")) {
            args.number(1, 3600000, &o.resend_ms);
        } else if (args.is("--new-session-ms")) {
            args.number(0, 3600000, &o.new_session_ms);
        } else if (args.is("--duration")) {
            args.number(0, UINT32_MAX, &o.duration_ms);
        } else if (args.is("--blocked")) {
            o.blocked = args.flag();
        } else if (args.is("--no-feeder")) {
            o.no_feeder = args.flag();
        } else if (args.is("--quiet")) {
            o.quiet = args.flag();
        } else if (args.is("--help")) {
            if (args.help()) tool_help_exit(USAGE, HELP);
        } else {
            args.unknown();
        }
    }
    // Checked after the loop, so the two options may come in either order, and only if nothing
    // failed before.
    if (args.ok() && o.no_feeder && feeder_option[0])
        args.fail("--no-feeder and %s exclude each other", feeder_option);
    if (!args.ok()) tool_usage_exit("pelian-broker", USAGE, args.error.c_str());
    return o;
}

// --- the feeder: what a controller app would hand the broker ---

struct Feeder {
    InputRecord rec;
    uint32_t stamp = 0; // when the broker took this input from the feeder
    // False from the start of a session until its first feed, and for good with --no-feeder. It
    // decides whether feed advances seq and which stamp send_current uses.
    bool has_input = false;
    int64_t session_start_us = 0;
    // Kept outside rec because start_session resets rec; a block therefore outlasts a change of
    // session.
    bool blocked = false; // the input held back: --blocked at start, then SIGUSR1
};

// Mixes the clock's nanoseconds and seconds with the process ID, so that brokers started close
// together are likely to differ. A result of 0 becomes 1, as 0 stands for no ID in Options.
uint32_t pick_session() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint32_t s = static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 16) ^
                 static_cast<uint32_t>(ts.tv_sec);
    return s != 0 ? s : 1;
}

// Resets the record, so press counters, seq and held buttons begin afresh, and feed's time starts
// again at 0. Anything that fills the record, such as no_feeder_record, must run after this call.
void start_session(Feeder& f, uint32_t session, int64_t now_us) {
    f.rec = {};
    f.rec.session = session;
    f.session_start_us = now_us;
    f.has_input = false;
}

// turn counts whole circles, so 0 gives 0, 0.25 gives +amplitude and 0.75 gives -amplitude. Adding
// 0.25 to turn makes the sine a cosine. The amplitude must fit in int16_t.
int16_t wave(double turn, double amplitude) {
    return static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * turn)));
}

// The input at time t of the session: both sticks on circles, one button tapped per period
// (pressed for the first half of it), the held buttons always down.
void feed(Feeder& f, const Options& o, int64_t now_us) {
    const double t_ms = static_cast<double>(now_us - f.session_start_us) / 1000.0;
    const double turn = t_ms / static_cast<double>(o.circle_ms);
    InputRecord& r = f.rec;
    // LX is the cosine and LY the sine of the same angle: (8000, 0) at turn 0, then (0, 8000) at
    // turn 0.25.
    r.axes[0] = wave(turn + 0.25, 8000); // LX
    r.axes[1] = wave(turn, 8000);        // LY
    // The right stick turns one and a half times as fast on a smaller circle, from (0, 6000) at
    // turn 0 to (-6000, 0) at turn 1/6.
    r.axes[2] = wave(-turn * 1.5, 6000); // RX
    r.axes[3] = wave(-turn * 1.5 + 0.25, 6000);

    uint16_t held = o.hold;
    if (o.tap_ms > 0) {
        // k numbers the tap period and picks the button. With 600 ms, t = 1300 gives k = 2 and
        // remainder 100, below 300, so button 2 is down; at 1500 the remainder is 300 and it is
        // up.
        uint64_t k = static_cast<uint64_t>(t_ms) / o.tap_ms;
        if (static_cast<uint64_t>(t_ms) % o.tap_ms < o.tap_ms / 2)
            held = static_cast<uint16_t>(held | (1u << (k % BUTTON_COUNT)));
    }
    // The counters count presses, modulo 256: a button counts when it goes down.
    for (int b = 0; b < BUTTON_COUNT; ++b)
        if ((held & (1u << b)) && !(r.held & (1u << b)))
            r.counters[b] = static_cast<uint8_t>(r.counters[b] + 1);
    // Stored only after the counting loop, which needs the previous state to see a press. Buttons
    // from --hold thus count once per session.
    r.held = held;

    if (o.gamepad) {
        // How a gamepad maps onto the eight channels: sticks, then the shoulder buttons.
        r.channels[0] = r.axes[2];
        r.channels[1] = r.axes[3];
        r.channels[2] = r.axes[1];
        r.channels[3] = r.axes[0];
        r.channels[4] = (held & (1u << 4)) ? 10000 : -10000; // L1
        r.channels[5] = (held & (1u << 5)) ? 10000 : -10000; // R1
        r.channels[6] = (held & (1u << 6)) ? 10000 : -10000; // L2
        r.channels[7] = (held & (1u << 7)) ? 10000 : -10000; // R2
    } else {
        // An RC transmitter: sticks, throttle on a slow triangle, switches in three positions.
        r.channels[0] = r.axes[2];
        r.channels[1] = r.axes[3];
        // Falls from 1 to 0 and climbs back over two turns: turn 0 gives channel value 10000, turn
        // 0.5 gives 0, turn 1 gives -10000 and turn 2 gives 10000 again.
        double tri = std::fabs(std::fmod(turn / 2.0, 1.0) * 2.0 - 1.0);
        r.channels[2] = static_cast<int16_t>(std::lround(-10000.0 + 20000.0 * tri));
        r.channels[3] = r.axes[0];
        // Each switch moves one position per turn, offset by its index: at turn 0 channels 4 to 7
        // hold 0, 10000, -10000 and 0, and at turn 1 channel 4 goes to 10000.
        for (int i = 4; i < CHANNEL_COUNT; ++i)
            r.channels[i] = static_cast<int16_t>((static_cast<int>(turn + i) % 3 - 1) * 10000);
    }
    // Blocking changes only this flag; sticks and buttons keep moving underneath. A toggle reaches
    // the record at the next feed.
    r.flags = static_cast<uint8_t>((o.gamepad ? INPUT_FLAG_GAMEPAD : 0) |
                                   (f.blocked ? INPUT_FLAG_BLOCKED : 0));
    // The first input of a session keeps the reset seq; later ones add 1, wrapping from 65535 to
    // 0.
    if (f.has_input) r.seq = static_cast<uint16_t>(r.seq + 1);
    f.has_input = true;
    // Taken here and not when sending, so repeats of one input carry the same stamp.
    f.stamp = tool_stamp_ms();
}

// Without a feeder the broker still answers, with a record that holds nothing back: blocked.
void no_feeder_record(Feeder& f, const Options& o) {
    f.rec.flags = static_cast<uint8_t>(INPUT_FLAG_BLOCKED | (o.gamepad ? INPUT_FLAG_GAMEPAD : 0));
    // A centred RC throttle would mean half power, so it rests at the minimum; a gamepad's stick
    // rests at 0.
    f.rec.channels[CH_THR] = o.gamepad ? 0 : VALUE_MIN;
}

// --- subscribers ---

struct Subscriber {
    sockaddr_in addr{};
    int64_t last_request_us = 0;
    // An inactive slot keeps its old address, so addr counts only while this is true.
    bool active = false;
};

struct Broker {
    Subscriber subs[MAX_SUBSCRIBERS];
    uint64_t datagrams = 0;
    uint64_t requests = 0;
    // An address that expired and came back is counted again.
    uint64_t subscribers_seen = 0;
    // Starts at 1 because run_broker opens the first session itself; act_on_signals counts the
    // later ones.
    uint64_t sessions = 1;
};

// Marks slots free without moving the others. The loop calls it before sending, so a subscriber
// whose time is up gets no further packet.
void expire(Broker& b, int64_t now_us, bool quiet) {
    for (auto& s : b.subs) {
        if (s.active && now_us - s.last_request_us >= SUBSCRIPTION_US) {
            s.active = false;
            char a[32];
            if (!quiet)
                std::fprintf(stderr, "pelian-broker: subscriber %s expired\n",
                             tool_addr_text(s.addr, a, sizeof a));
        }
    }
}

// Renews a known subscriber or adds a new one in a single scan. The free slot is only remembered
// until the scan ends: if slot 0 is free and slot 1 already holds this sender, filling slot 0 at
// once would send it everything twice.
void subscribe(Broker& b, const sockaddr_in& from, int64_t now_us, bool quiet) {
    b.requests++;
    Subscriber* free_slot = nullptr;
    for (auto& s : b.subs) {
        if (s.active && tool_same_addr(s.addr, from)) {
            s.last_request_us = now_us;
            return;
        }
        if (!s.active && !free_slot) free_slot = &s;
    }
    if (!free_slot) return; // full: the newcomer waits for an expiry
    *free_slot = {from, now_us, true};
    b.subscribers_seen++;
    char a[32];
    if (!quiet)
        std::fprintf(stderr, "pelian-broker: subscriber %s\n", tool_addr_text(from, a, sizeof a));
}

// Empties the socket in one go, so a burst of requests does not wait for later passes. Datagrams
// of another length or content are dropped without a reply.
void take_requests(int fd, Broker& b, bool quiet) {
    for (;;) {
        uint8_t buf[16];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        // Usually means that nothing is left to read; any other error also just ends this pass.
        if (n < 0) return;
        if (n == static_cast<ssize_t>(SUBSCRIBE_REQUEST_LEN) && std::memcmp(buf, "PNSB", 4) == 0)
            subscribe(b, from, tool_now_us(), quiet);
    }
}

// Builds the datagram once, so all subscribers get identical bytes. A failed send is merely not
// counted, and the subscriber stays until it expires.
void send_current(int fd, Broker& b, const Feeder& f) {
    uint8_t dg[BROKER_DATAGRAM_LEN];
    // While there is no input yet, the stamp is the time of sending.
    peer_build_broker_datagram(f.has_input ? f.stamp : tool_stamp_ms(), f.rec, dg);
    for (auto& s : b.subs) {
        if (!s.active) continue;
        if (sendto(fd, dg, sizeof dg, 0, reinterpret_cast<const sockaddr*>(&s.addr),
                   sizeof s.addr) == static_cast<ssize_t>(sizeof dg))
            b.datagrams++;
    }
}

// What SIGUSR1 and SIGUSR2 asked for since the last pass, and the new session on its timer.
void act_on_signals(const Options& o, Broker& b, Feeder& f, int64_t now, int64_t* next_session) {
    if (toggle_blocked) {
        // Cleared before acting, so a signal that arrives meanwhile is handled on the next pass
        // instead of being lost.
        toggle_blocked = 0;
        f.blocked = !f.blocked;
        if (!o.quiet)
            std::fprintf(stderr, "pelian-broker: %s\n", f.blocked ? "blocked" : "unblocked");
    }
    if (new_session || now >= *next_session) {
        new_session = 0;
        // Only a due timer is moved on; a session asked for by SIGUSR2 leaves the schedule as it
        // was. If both come together, one session starts.
        if (now >= *next_session) *next_session = now + o.new_session_ms * 1000;
        // IDs count upwards and skip 0: after 0xFFFFFFFF comes 1.
        start_session(f, f.rec.session + 1 ? f.rec.session + 1 : 1, now);
        // The reset has just wiped the blocked flag and the throttle, so they are set again.
        if (o.no_feeder) no_feeder_record(f, o);
        b.sessions++;
        if (!o.quiet) std::fprintf(stderr, "pelian-broker: new session 0x%08X\n", f.rec.session);
    }
}

// Serves subscribers until a stop or the duration, then prints the summary: the exit status.
int run_broker(const Options& o) {
    int fd = tool_udp_bound("pelian-broker", o.bind);
    if (fd < 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaction(s, &sa, nullptr);

    Broker b;
    Feeder f;
    f.blocked = o.blocked;
    const int64_t start_us = tool_now_us();
    start_session(f, o.session ? o.session : pick_session(), start_us);
    if (o.no_feeder) no_feeder_record(f, o);
    if (!o.quiet) {
        char a[32];
        std::fprintf(stderr, "pelian-broker: on %s, session 0x%08X, %s%s\n",
                     tool_addr_text(o.bind, a, sizeof a), f.rec.session,
                     o.no_feeder ? "no feeder (blocked records only)"
                                 : (o.gamepad ? "gamepad" : "RC"),
                     o.blocked ? ", blocked" : "");
    }

    // Feeding and sending are both due at once, and the loop feeds first, so a send in the same
    // pass carries the fresh input.
    int64_t next_feed = start_us;
    int64_t next_send = start_us;
    // INT64_MAX lies beyond any clock value, so without a timer the comparisons need no special
    // case.
    int64_t next_session = o.new_session_ms ? start_us + o.new_session_ms * 1000 : INT64_MAX;
    while (!stop_requested) {
        int64_t now = tool_now_us();
        if (o.duration_ms >= 0 && now - start_us >= o.duration_ms * 1000) break;
        act_on_signals(o, b, f, now, &next_session);
        if (!o.no_feeder && now >= next_feed) {
            feed(f, o, now);
            // Counted from the planned time, not from now, so small delays do not add up.
            next_feed += static_cast<int64_t>(o.feed_ms) * 1000;
            // After a long delay the missed turns are dropped: due at 100 ms with a 20 ms period
            // but run at 175, the next is set to 175, not 120, giving one catch-up feed instead of
            // several.
            if (next_feed < now) next_feed = now;
        }
        expire(b, now, o.quiet);
        if (now >= next_send) {
            send_current(fd, b, f);
            next_send += static_cast<int64_t>(o.resend_ms) * 1000;
            if (next_send < now) next_send = now;
        }
        int64_t wake = next_send;
        if (!o.no_feeder && next_feed < wake) wake = next_feed;
        if (next_session < wake) wake = next_session;
        pollfd p{fd, POLLIN, 0};
        // Rounded up to whole milliseconds: 2500 us left gives 3. Rounding down would turn the
        // last fraction into 0 and keep the loop spinning until the time came.
        int wait_ms = static_cast<int>((wake - tool_now_us() + 999) / 1000);
        // A negative timeout would make poll wait without limit, so a time already past becomes 0.
        // A signal also ends the wait early, and the loop then sees its flag.
        poll(&p, 1, wait_ms > 0 ? wait_ms : 0);
        // Called whatever poll returned, since reading never blocks.
        take_requests(fd, b, o.quiet);
    }
    // The summary goes to stdout and the running messages to stderr, so a script can capture it
    // alone.
    std::printf("pelian-broker: subscribers %llu requests %llu datagrams %llu sessions %llu\n",
                static_cast<unsigned long long>(b.subscribers_seen),
                static_cast<unsigned long long>(b.requests),
                static_cast<unsigned long long>(b.datagrams),
                static_cast<unsigned long long>(b.sessions));
    std::fflush(stdout);
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return run_broker(parse(argc, argv));
}

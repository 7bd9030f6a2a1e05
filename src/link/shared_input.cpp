#include "link/shared_input.h"

#include "os/clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Exactly 127.0.0.1: the rest of 127/8 is local too, but only the broker may feed us.
constexpr uint32_t BROKER_ADDR = INADDR_LOOPBACK;
constexpr uint8_t BROKER_MAGIC[4] = {'P', 'N', 'U', 0x01};
constexpr uint8_t SUBSCRIBE_REQUEST[SUBSCRIBE_REQUEST_LEN] = {'P', 'N', 'S', 'B'};
constexpr size_t BROKER_STAMP_AT = 4;
constexpr size_t BROKER_PACKET_AT = 8;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(BROKER_ADDR);
    a.sin_port = htons(port);
    return a;
}

// -1 with errno of the call that failed; closing the half-made socket must not overwrite it.
int open_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local = loopback(0);
    if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int32_t ms_after(int32_t t, int32_t ms) {
    return static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(ms));
}

void subscribe_if_due(PelCtrl* h, int32_t now) {
    if (h->subscribed && ms_since(now, h->next_subscribe_ms) < 0) return;
    sockaddr_in broker = loopback(static_cast<uint16_t>(h->broker_port));
    // A lost request costs nothing: the broker keeps us for 3 s and the next one is 500 ms away.
    (void)sendto(h->fd, SUBSCRIBE_REQUEST, sizeof SUBSCRIBE_REQUEST, 0,
                 reinterpret_cast<const sockaddr*>(&broker), sizeof broker);
    h->next_subscribe_ms = ms_after(now, SHARED_SUBSCRIBE_MS);
    h->subscribed = true;
}

// Time since the current record's last_live_ms, kept for the next call.
int32_t live_age(PelCtrl* h, int32_t now) {
    h->live_age_ms = ms_age(now, h->last_live_ms, h->live_age_ms);
    return h->live_age_ms;
}

// A datagram from the broker, sent at t, taken at now: the latest one heard is kept.
void heard_at(PelCtrl* h, int32_t t, int32_t now) {
    int32_t age = ms_since(now, t);
    if (h->have_record && age > ms_age(now, h->heard_ms, h->heard_age_ms)) return;
    h->heard_ms = t;
    h->heard_age_ms = age;
}

// Presses between two live records of one session. The feeder's counters wrap at 256, so a
// step is read as a signed 8-bit difference; a negative one is a counter reset, not presses.
void count_presses(PelCtrl* h, const InputRecord& next) {
    for (int n = 0; n < BUTTON_COUNT; ++n) {
        int8_t step =
            static_cast<int8_t>(static_cast<uint8_t>(next.counters[n] - h->record.counters[n]));
        if (step >= 0) h->presses[n] = static_cast<uint16_t>(h->presses[n] + step);
    }
}

} // namespace

void pel_ctrl_start(PelCtrl* h, int port) {
    *h = PelCtrl{};
    h->fd = -1;
    h->broker_port = port != 0 ? port : BROKER_PORT;
    input_record_make_safe(&h->record);
}

int pel_ctrl_open(PelCtrl* h, int port) {
    pel_ctrl_start(h, port);
    h->fd = open_socket();
    return h->fd < 0 ? -1 : 0;
}

PelIntake pel_ctrl_intake(PelCtrl* h, const uint8_t* buf, size_t len, uint32_t sender_addr,
                          uint16_t sender_port, int32_t now) {
    if (sender_addr != BROKER_ADDR || sender_port != h->broker_port) return PelIntake::Filtered;
    if (len != BROKER_DATAGRAM_LEN || std::memcmp(buf, BROKER_MAGIC, sizeof BROKER_MAGIC) != 0)
        return PelIntake::Filtered;
    InputRecord next;
    if (input_packet_parse(buf + BROKER_PACKET_AT, INPUT_PACKET_LEN, &next) != 0)
        return PelIntake::Filtered;
    // Broker and subscriber share one clock, so a stamp ahead of ours is as wrong as an old one;
    // the unsigned difference puts both at 250 or more.
    uint32_t stamp = le32(buf + BROKER_STAMP_AT);
    if (static_cast<uint32_t>(now) - stamp >= static_cast<uint32_t>(SHARED_FRESH_MS))
        input_record_make_safe(&next);
    bool blocked = (next.flags & INPUT_FLAG_BLOCKED) != 0;
    // A broker that keeps re-sending a record the sequence rules hold back is still there. The
    // datagram is timed as a committed record would be (its stamp when fresh, else now), so
    // that one committed record's age is the broker's silence as well.
    heard_at(h, blocked ? now : static_cast<int32_t>(stamp), now);

    // A blocked record keeps its session however long the feeder has been quiet, so that the
    // repeat rule below still holds it back when the input returns.
    bool same_session = h->have_record && (live_age(h, now) < SHARED_SESSION_KEEP_MS || blocked) &&
                        next.session == h->record.session;
    if (same_session) {
        if (static_cast<int16_t>(static_cast<uint16_t>(next.seq - h->record.seq)) < 0)
            return PelIntake::Dropped;
        // The packet that a safe record replaced, re-sent: showing it would revive stale input.
        if (h->record_blocked && next.seq == h->record.seq && !blocked) return PelIntake::Dropped;
        if (h->live && !blocked) count_presses(h, next);
    }

    h->record = next;
    h->record_blocked = blocked;
    h->live = !blocked;
    h->have_record = true;
    h->last_live_ms = blocked ? now : static_cast<int32_t>(stamp);
    h->live_age_ms = 0;
    return PelIntake::Committed;
}

bool pel_ctrl_poll(PelCtrl* h, int32_t* now_io) {
    std::memset(h->presses, 0, sizeof h->presses);
    int32_t now = *now_io;
    if (h->fd >= 0) {
        subscribe_if_due(h, now);
        for (int i = 0; i < SHARED_BATCH; ++i) {
            uint8_t buf[SHARED_RX_BUFFER];
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            ssize_t n =
                recvfrom(h->fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 0) break;
            int32_t t = now_ms();
            if (pel_ctrl_intake(h, buf, static_cast<size_t>(n), ntohl(from.sin_addr.s_addr),
                                ntohs(from.sin_port), t) != PelIntake::Filtered)
                now = t;
        }
    }

    *now_io = now;
    // Taken on every poll, live or not, so that a silence of weeks keeps reading as one.
    int32_t age = 0;
    if (h->have_record) {
        age = live_age(h, now);
        h->heard_age_ms = ms_age(now, h->heard_ms, h->heard_age_ms);
    }
    if (!h->live) return false;
    if (age < SHARED_FRESH_MS) return true;
    // The broker re-sends far more often than this; silence this long means the feeder is gone.
    input_record_make_safe(&h->record);
    h->record_blocked = true;
    h->live = false;
    return false;
}

void shared_input_start(SharedInputState* s, int32_t now) {
    *s = SharedInputState{};
    s->age_ms = -1;
    pel_ctrl_start(&s->ctrl, 0);
    s->heartbeat = Heartbeat::Present;
    input_safe_values(false, s->axes, s->channels, &s->held);
    s->opened_ms = now;
}

int shared_input_open(SharedInputState* s, int32_t now) {
    // The handle is started once, with the rest of the state; only its socket is added here.
    shared_input_start(s, now);
    s->ctrl.fd = open_socket();
    if (s->ctrl.fd < 0) {
        s->heartbeat = Heartbeat::OpenFailed;
        s->open_failed = true;
        s->open_errno = errno;
        return -1;
    }
    return 0;
}

bool shared_input_poll(SharedInputState* s, int32_t now) {
    if (s->open_failed) return false;
    s->polls++;
    // The ages below count from the poll's latest reading: one taken earlier could read less
    // than the age the poll itself took, which ms_age would take for an age come round.
    bool live = pel_ctrl_poll(&s->ctrl, &now);
    const PelCtrl& c = s->ctrl;

    s->session = c.record.session;
    for (int n = 0; n < BUTTON_COUNT; ++n) s->presses[n] = static_cast<uint8_t>(c.presses[n]);

    s->live = live;
    if (live) {
        s->gamepad = (c.record.flags & INPUT_FLAG_GAMEPAD) != 0;
        std::memcpy(s->axes, c.record.axes, sizeof s->axes);
        std::memcpy(s->channels, c.record.channels, sizeof s->channels);
        s->held = c.record.held;
        s->heartbeat = Heartbeat::Live;
    } else {
        // In the profile of the last live record.
        input_safe_values(s->gamepad, s->axes, s->channels, &s->held);
    }

    // Whether there is a record is have_record's to say: the clock reads 0 or negative for
    // whole days after it wraps, so the sign of last_live_ms says nothing. The heartbeat runs
    // from the last broker datagram, held back or not, which the shown age (that of the record)
    // need not be.
    int32_t reference;
    if (c.have_record) {
        s->age_ms = ms_age(now, c.last_live_ms, c.live_age_ms);
        s->heard_age_ms = reference = ms_age(now, c.heard_ms, c.heard_age_ms);
    } else {
        s->age_ms = -1;
        s->heard_age_ms = -1;
        s->open_age_ms = ms_age(now, s->opened_ms, s->open_age_ms);
        reference = s->open_age_ms;
    }
    if (!live)
        s->heartbeat = reference < SHARED_HEARTBEAT_MS ? Heartbeat::Present : Heartbeat::None;

    s->blocked = c.record_blocked;
    s->seq = c.record.seq;
    s->flags = c.record.flags;
    return live;
}

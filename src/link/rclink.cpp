#include "link/rclink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Counts a failed attempt. The first one is said once, in the system's words, so that a port
// held by another program or a lack of descriptors shows in the log; the retries every 500 ms
// only count, and the diagnostics view shows the count.
void count_failure(LegacyLinkState* s, bool in_bind, int err) {
    if (++s->bind_failures != 1) return;
    if (in_bind)
        std::fprintf(stderr, "rclink: bind 0.0.0.0:%d failed: %s\n", RCLINK_PORT, strerror(err));
    else
        std::fprintf(stderr, "rclink: socket failed: %s\n", strerror(err));
}

} // namespace

int rclink_bind(LegacyLinkState* s) {
    // Non-blocking from creation, so no later call can ever wait on this socket.
    s->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (s->fd < 0) {
        s->fd = -1;
        count_failure(s, false, errno);
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(RCLINK_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s->fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        // The port is usually still held by a previous instance; the loop retries.
        int err = errno;
        close(s->fd);
        s->fd = -1;
        count_failure(s, true, err);
        return -1;
    }
    std::fprintf(stderr, "rclink: bound 0.0.0.0:%d (bind retries: %d)\n", RCLINK_PORT,
                 s->bind_failures);
    return 0;
}

void rclink_receive(LegacyLinkState* s, int32_t now) {
    if (s->fd < 0) return;
    for (int taken = 0; taken < RCLINK_BATCH; ++taken) {
        uint8_t buf[RCLINK_RX_BUFFER];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // A datagram longer than the buffer arrives cut to its size and fails the length check.
        ssize_t n = recvfrom(s->fd, buf, sizeof buf, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) return;

        RcSample sample;
        if (rc_packet_parse(buf, static_cast<size_t>(n), &sample) != PacketCheck::Ok) {
            ++s->rejected;
            continue;
        }
        s->has_sample = true;
        ++s->accepted;
        s->sample = sample;
        // Stored as read, whatever its sign: the clock goes negative after 24.8 days up.
        s->last_packet_ms = now;
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        std::snprintf(s->peer, sizeof s->peer, "%s:%d", ip, ntohs(from.sin_port));
        s->peer_is_loopback = from.sin_addr.s_addr == htonl(INADDR_LOOPBACK);

        uint8_t ack[RC_ACK_LEN];
        int ack_len = rc_ack_build(sample.seq, s->accepted, s->accepted == 1, ack);
        // Best effort: a sender that has gone away must not cost the packet its acceptance.
        (void)sendto(s->fd, ack, static_cast<size_t>(ack_len), 0,
                     reinterpret_cast<sockaddr*>(&from), from_len);
    }
}

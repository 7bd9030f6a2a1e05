/*
 * Wraps one IPv4 datagram socket for tests. A failed socket or bind call leaves fd_ at -1, which
 * close() and port() check for, so closing twice does no harm.
 */
#include "udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in make_addr(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

} // namespace

UdpSocket::UdpSocket(const char* ip, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in a = make_addr(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

UdpSocket::~UdpSocket() {
    close();
}

void UdpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

uint16_t UdpSocket::port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // getsockname gives the port the kernel picked when 0 was asked for.
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

bool UdpSocket::send_to(const char* ip, uint16_t port, const void* data, size_t len) {
    sockaddr_in a = make_addr(ip, port);
    ssize_t n = sendto(fd_, data, len, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return n >= 0 && static_cast<size_t>(n) == len;
}

long UdpSocket::recv(void* buf, size_t cap, int timeout_ms, UdpFrom* from) {
    pollfd p{fd_, POLLIN, 0};
    // Covers both a timeout (0) and a poll error (negative).
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // poll can report a datagram that the kernel then drops; without MSG_DONTWAIT the call could
    // block past the timeout.
    ssize_t n = recvfrom(fd_, buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return -1;
    if (from) {
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        from->ip = ip;
        from->port = ntohs(a.sin_port);
    }
    // 0 is an empty datagram, not a closed peer. One longer than cap is cut to cap bytes and the
    // rest is lost.
    return static_cast<long>(n);
}

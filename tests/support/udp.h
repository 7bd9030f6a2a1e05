#pragma once
// A small real-socket UDP endpoint for tests: bind to an address and port, send to any address,
// receive with a timeout (or without waiting) and learn who sent. The socket closes with the
// object.

#include <cstddef>
#include <cstdint>
#include <string>

struct UdpFrom {
    std::string ip; // dotted IPv4
    uint16_t port = 0;
};

class UdpSocket {
  public:
    // Binds ip:port (port 0: an ephemeral port). ok() tells whether it worked; errno is kept.
    UdpSocket(const char* ip, uint16_t port);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint16_t port() const; // the bound local port
    void close();

    // True when the whole datagram went out.
    bool send_to(const char* ip, uint16_t port, const void* data, size_t len);

    // One datagram into buf: its length, or -1 when none arrived within timeout_ms (0: do not
    // wait). from, when given, receives the sender.
    long recv(void* buf, size_t cap, int timeout_ms = 1000, UdpFrom* from = nullptr);

  private:
    int fd_ = -1;
};

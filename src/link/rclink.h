#pragma once
#include "link/packet.h"

#include <cstdint>

constexpr uint16_t RCLINK_PORT = 26355;
constexpr int RCLINK_BATCH = 8; // datagrams taken per call
constexpr int RCLINK_RX_BUFFER = 2048;
constexpr int RCLINK_REBIND_MS = 500;

// The legacy RC-LINK receiver's state; counters run from program start.
struct LegacyLinkState {
    int32_t fd = -1;
    int32_t bind_failures = 0;
    uint32_t accepted = 0;
    uint32_t rejected = 0;
    bool has_sample = false;
    RcSample sample = {};
    int32_t last_packet_ms = -1;
    char peer[40] = "-";
    bool peer_is_loopback = false;
};

// One attempt to open and bind the socket: 0 when bound (with its one line on standard error),
// -1 when not, the failure counted in bind_failures; only the first failure since start is
// printed, in one line with the system's error text.
int rclink_bind(LegacyLinkState* s);
// Takes what the socket holds, at most RCLINK_BATCH datagrams, at now: the call never waits, so
// an accepted packet is stamped with that reading.
void rclink_receive(LegacyLinkState* s, int32_t now);

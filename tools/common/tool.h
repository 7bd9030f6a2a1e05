#pragma once
// What the two link peers share: option values, addresses, the monotonic clock.
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

// A plain decimal number no larger than max (no sign, no blanks, nothing after it).
bool tool_parse_u64(const char* s, uint64_t max, uint64_t* out);
// A signed decimal number within [min, max].
bool tool_parse_i64(const char* s, int64_t min, int64_t max, int64_t* out);
// "A.B.C.D", "A.B.C.D:PORT" or ":PORT"; the parts not given keep what *out holds.
bool tool_parse_addr(const char* s, sockaddr_in* out);
sockaddr_in tool_addr(const char* dotted, uint16_t port);
// "A.B.C.D:PORT" into buf.
const char* tool_addr_text(const sockaddr_in& a, char* buf, size_t len);
bool tool_same_addr(const sockaddr_in& a, const sockaddr_in& b);
// A UDP socket bound to addr; on failure prints "<prog>: socket: ..." or "<prog>: bind A:P: ..."
// and returns -1.
int tool_udp_bound(const char* prog, const sockaddr_in& addr);

// CLOCK_MONOTONIC in microseconds.
int64_t tool_now_us();
// CLOCK_MONOTONIC milliseconds in wrapping 32-bit arithmetic: the clock the goggles' programs
// share, and the one the monitor reads.
uint32_t tool_stamp_ms();

// Command-line scanning: "--name value" and "--name=value" alike.
struct ToolArgs {
    int argc;
    char** argv;
    int i = 0;          // index of the current argument
    char name[40] = {}; // current option name
    const char* inline_value = nullptr;
    // Moves to the next argument; false at the end.
    bool next();
    bool is(const char* n) const;
    // The current option's value (inline or the next argument); null when missing.
    const char* value();
    bool has_inline_value() const { return inline_value != nullptr; }
};

#pragma once
// What the two link peers share: option values, addresses, the monotonic clock; the command-line
// scanner the simulator shares too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <string>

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

// Command-line scanning, the same for the simulator and the two peers: "--name value" and
// "--name=value" alike. The first fault ends the scan and leaves its one-line reason in error;
// the readers below record their own faults, so a caller only adds the checks of its own.
constexpr int TOOL_USAGE_STATUS = 64; // EX_USAGE

struct ToolChoice {
    char name[40] = {}; // the member given, or empty
};

struct ToolArgs {
    int argc;
    char** argv;
    int i = 0;          // index of the current argument
    char name[40] = {}; // current option name
    const char* inline_value = nullptr;
    const char* given = ""; // the current option's value, once read
    std::string error = {}; // empty while the command line is right

    // Moves to the next argument; false at the end or once a fault is recorded.
    bool next();
    bool is(const char* n) const;
    // The current option's value (inline or the next argument). When it is missing: "NAME
    // needs a value", and "" so that whatever parses it fails without harm.
    const char* value();
    // An option that takes no value: false, "NAME takes no value", when one came after '='.
    bool flag();
    // A value that must not be empty.
    const char* text();
    // --help, which takes no value and stands alone: true when so given (the caller then
    // prints the help), else a fault naming what came with it.
    bool help();
    // A comma-separated value of at most max items, each handed in order to take, which returns
    // null or what is wrong with it. An empty value, an empty item ("1,,2", ","), one item too
    // many or a bad one is a fault naming it.
    template <typename F> bool list(int max, F take) {
        const char* v = value();
        if (!ok()) return false;
        if (!*v) return fail("bad %s '': an empty list", name);
        int n = 0;
        for (const char* s = v;; ++s) {
            const char* end = std::strchr(s, ',');
            if (!end) end = s + std::strlen(s);
            size_t len = static_cast<size_t>(end - s);
            char item[64];
            if (len == 0) return fail("bad %s '%s': an empty item", name, v);
            if (n == max) return fail("bad %s '%s': more than %d items", name, v, max);
            if (len >= sizeof item) return fail("bad %s '%s': an item too long", name, v);
            std::memcpy(item, s, len);
            item[len] = '\0';
            if (const char* wrong = take(item))
                return fail("bad %s '%s': '%s' %s", name, v, item, wrong);
            ++n;
            if (!*end) return true;
            s = end;
        }
    }
    // An option of a group whose members exclude each other (--count | --duration): the group
    // remembers the one given, and another member later is the fault "A and B exclude each
    // other". The same option again is no fault: its last value stands.
    bool choose(ToolChoice* group) {
        if (group->name[0] && std::strcmp(group->name, name) != 0)
            return fail("%s and %s exclude each other", group->name, name);
        std::memcpy(group->name, name, sizeof name);
        return true;
    }
    // A value that is a plain decimal number within [min, max].
    template <typename T> bool number(uint64_t min, uint64_t max, T* out) {
        uint64_t v = 0;
        if (!tool_parse_u64(value(), max, &v) || v < min ||
            v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return bad();
        *out = static_cast<T>(v);
        return true;
    }
    // Records a fault (the first one stands); false.
    bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool bad() { return fail("bad %s '%s'", name, given); }
    bool unknown() { return fail("unknown option '%s'", argv[i]); }
    bool ok() const { return error.empty(); }
};

// text with its control characters escaped ("\n", "\t", "\r", else "\xHH"): a value
// quoted in a message keeps the message on one line.
std::string tool_one_line(const std::string& text);

// "<prog>: <reason>; <usage>" on standard error, one line whatever the reason holds, then exit
// status 64.
[[noreturn]] void tool_usage_exit(const char* prog, const char* usage, const char* reason);
// The usage line, then options (a line per option: what it does, its range and its default),
// on standard output, then exit status 0.
[[noreturn]] void tool_help_exit(const char* usage, const char* options);

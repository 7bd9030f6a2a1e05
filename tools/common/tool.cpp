/*
 * Parses numbers and IPv4 addresses, reads the monotonic clock, walks a command line and opens
 * bound UDP sockets. In a scan, next() splits an argument at '=' into name and inline_value, the
 * caller matches it with is(), and a reader then fetches the value through value(). Faults go
 * through fail(), which fills error; that makes ok() false, so the following next() ends the loop.
 * The tool_parse functions write *out only on success.
 */
#include "tool.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

bool tool_parse_u64(const char* s, uint64_t max, uint64_t* out) {
    // strtoull itself would skip leading blanks and accept a sign, even turning "-1" into a huge
    // value, so the first character must already be a digit.
    if (!s || *s < '0' || *s > '9') return false;
    // strtoull sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool tool_parse_i64(const char* s, int64_t min, int64_t max, int64_t* out) {
    if (!s) return false;
    bool neg = *s == '-';
    uint64_t mag = 0;
    // The cap of 2^62 keeps the cast and the negation within int64_t. A second sign, as in "--5",
    // fails the digit check.
    if (!tool_parse_u64(neg ? s + 1 : s, UINT64_C(1) << 62, &mag)) return false;
    int64_t v = neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
    if (v < min || v > max) return false;
    *out = v;
    return true;
}

bool tool_parse_addr(const char* s, sockaddr_in* out) {
    if (!s || !*s) return false;
    // Work on a copy: ":9000" keeps the address already in *out, and a bad port after a good host
    // changes nothing.
    sockaddr_in a = *out;
    a.sin_family = AF_INET;
    const char* colon = std::strchr(s, ':');
    size_t host_len = colon ? static_cast<size_t>(colon - s) : std::strlen(s);
    if (host_len > 0) {
        char host[INET_ADDRSTRLEN] = {};
        if (host_len >= sizeof host) return false;
        std::memcpy(host, s, host_len);
        if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return false;
    }
    if (colon) {
        uint64_t port = 0;
        if (!tool_parse_u64(colon + 1, 65535, &port)) return false;
        a.sin_port = htons(static_cast<uint16_t>(port));
    }
    *out = a;
    return true;
}

sockaddr_in tool_addr(const char* dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

const char* tool_addr_text(const sockaddr_in& a, char* buf, size_t len) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    std::snprintf(buf, len, "%s:%u", host, ntohs(a.sin_port));
    return buf;
}

bool tool_same_addr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int64_t tool_now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint32_t tool_stamp_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Unsigned overflow wraps modulo 2^32, about every 49.7 days, so intervals need unsigned
    // 32-bit subtraction.
    return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

bool ToolArgs::next() {
    if (!ok() || ++i >= argc) return false;
    const char* arg = argv[i];
    const char* eq = std::strchr(arg, '=');
    size_t n = eq ? static_cast<size_t>(eq - arg) : std::strlen(arg);
    // A longer name is cut to 39 characters; unknown() still quotes the whole argument from argv.
    if (n >= sizeof name) n = sizeof name - 1;
    std::memcpy(name, arg, n);
    name[n] = '\0';
    inline_value = eq ? eq + 1 : nullptr;
    given = "";
    return true;
}

bool ToolArgs::is(const char* n) const {
    return std::strcmp(name, n) == 0;
}

// Advances i when the value is a separate argument, so call it once per option. The next word is
// taken even if it looks like an option: "--text --flag" yields "--flag".
const char* ToolArgs::value() {
    if (inline_value)
        given = inline_value;
    else if (i + 1 < argc)
        given = argv[++i];
    else
        fail("%s needs a value", name);
    return given;
}

bool ToolArgs::flag() {
    return !inline_value || fail("%s takes no value", name);
}

const char* ToolArgs::text() {
    const char* v = value();
    if (!*v) bad();
    return v;
}

bool ToolArgs::help() {
    if (inline_value) return fail("--help takes no value");
    // Two means the program name and --help alone, so options before or after it are both caught.
    if (argc != 2) return fail("--help takes no other options: give it alone");
    return true;
}

std::string tool_one_line(const std::string& text) {
    std::string out;
    // Unsigned, so UTF-8 bytes from 0x80 up pass through instead of comparing as negative and
    // being escaped.
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

bool ToolArgs::fail(const char* fmt, ...) {
    if (!ok()) return false;
    va_list ap, again;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(again, ap);
    // Whole, however long the value it quotes.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    error.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::vsnprintf(error.data(), error.size() + 1, fmt, again);
    va_end(again);
    va_end(ap);
    if (error.empty()) error = fmt; // never a silent fault
    // A value it quotes may hold a line break.
    error = tool_one_line(error);
    return false;
}

void tool_usage_exit(const char* prog, const char* usage, const char* reason) {
    std::fprintf(stderr, "%s: %s; %s\n", prog, tool_one_line(reason).c_str(), usage);
    std::exit(TOOL_USAGE_STATUS);
}

void tool_help_exit(const char* usage, const char* options) {
    std::printf("%s\n%s", usage, options);
    std::exit(0);
}

int tool_udp_bound(const char* prog, const sockaddr_in& addr) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "%s: socket: %s\n", prog, std::strerror(errno));
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        char a[32];
        std::fprintf(stderr, "%s: bind %s: %s\n", prog, tool_addr_text(addr, a, sizeof a),
                     std::strerror(errno));
        // Closed only after the message, since close may change errno.
        close(fd);
        return -1;
    }
    return fd;
}

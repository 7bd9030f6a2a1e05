#include "app/screen_text.h"

#include "link/arbitration.h"

#include <cstdio>
#include <cstring>

int32_t screen_stick_offset(int32_t v, int32_t r, bool inverted) {
    int64_t p = static_cast<int64_t>(v) * r;
    return static_cast<int32_t>(inverted ? p / -10000 : p / 10000);
}

int32_t screen_bar_len(int32_t v) {
    int64_t a = v < 0 ? -static_cast<int64_t>(v) : v;
    return static_cast<int32_t>(a * 75 / 10000);
}

int32_t screen_us(int32_t v) {
    return v / 20 + 1500;
}

namespace {

// The numbers the screens show every frame are written here rather than by printf, whose
// machinery costs more on the goggles' core than the text it writes; every value outside the
// range the links deliver still goes through snprintf, so any value prints as printf prints it.
constexpr int32_t HUNDREDTHS_LIMIT = 10000;

// printf rounds the double nearest a / 10000, not a / 10000 itself. Where a ends in 50 that value
// lies halfway between two hundredths and the double lies above it (rounds up), below it (down)
// or on it (to the even hundredth): +1, -1 or 0. a / 10000 is (a / 625) / 16; scaled by 2^s into
// [2^52, 2^53), the part the double drops is (a * 2^s mod 625) / 625, rounded up from one half.
constexpr int double_from_half(uint64_t a) {
    if (a % 625 == 0) return 0;
    int s = 0;
    while ((a << s) < (uint64_t(625) << 52)) ++s;
    return (a << s) % 625 > 312 ? 1 : -1;
}

struct HalfWays {
    int8_t side[HUNDREDTHS_LIMIT / 100]; // for a = 100 q + 50
};
constexpr HalfWays find_half_ways() {
    HalfWays h{};
    for (int q = 0; q < HUNDREDTHS_LIMIT / 100; ++q)
        h.side[q] = static_cast<int8_t>(double_from_half(uint64_t(100 * q + 50)));
    return h;
}
constexpr HalfWays HALF_WAYS = find_half_ways();

// "+D.DD": v / 10000 as "%+.2f" prints it, for |v| up to HUNDREDTHS_LIMIT. Returns the end.
char* put_hundredths(char* p, int32_t v) {
    const int32_t a = v < 0 ? -v : v;
    int32_t cents = a / 100;
    const int32_t rest = a % 100;
    if (rest > 50) {
        ++cents;
    } else if (rest == 50) {
        const int side = HALF_WAYS.side[a / 100];
        if (side > 0 || (side == 0 && cents % 2 == 1)) ++cents;
    }
    *p++ = v < 0 ? '-' : '+';
    *p++ = static_cast<char>('0' + cents / 100);
    *p++ = '.';
    *p++ = static_cast<char>('0' + cents / 10 % 10);
    *p++ = static_cast<char>('0' + cents % 10);
    return p;
}

inline bool hundredths_fit(int32_t v) {
    return v >= -HUNDREDTHS_LIMIT && v <= HUNDREDTHS_LIMIT;
}

// The decimal digits of n. Returns the end.
char* put_unsigned(char* p, uint32_t n) {
    char digits[10];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (k > 0) *p++ = digits[--k];
    return p;
}

} // namespace

void screen_value_line(char (&buf)[SCREEN_VALUE_BYTES], const char* name_a, int32_t a,
                       const char* name_b, int32_t b) {
    if (!hundredths_fit(a) || !hundredths_fit(b)) {
        std::snprintf(buf, sizeof buf, "%s %+0.2f  %s %+0.2f", name_a, a / 10000.0, name_b,
                      b / 10000.0);
        return;
    }
    char value[8];
    value[0] = ' ';
    size_t len = screen_append(buf, sizeof buf, 0, name_a);
    len = screen_append(buf, sizeof buf, len, value, put_hundredths(value + 1, a) - value);
    len = screen_append(buf, sizeof buf, len, "  ", 2);
    len = screen_append(buf, sizeof buf, len, name_b);
    screen_append(buf, sizeof buf, len, value, put_hundredths(value + 1, b) - value);
}

void screen_channel_text(char (&buf)[SCREEN_VALUE_BYTES], int32_t v) {
    if (!hundredths_fit(v)) {
        std::snprintf(buf, sizeof buf, "%+6.2f  %4d us", v / 10000.0,
                      static_cast<int>(screen_us(v)));
        return;
    }
    // In range the value is five characters and the pulse width four digits (1000 to 2000).
    char* p = buf;
    *p++ = ' ';
    p = put_hundredths(p, v);
    *p++ = ' ';
    *p++ = ' ';
    p = put_unsigned(p, static_cast<uint32_t>(screen_us(v)));
    std::memcpy(p, " us", sizeof " us");
}

void screen_count_text(char (&buf)[SCREEN_COUNT_BYTES], uint32_t count) {
    *put_unsigned(buf, count) = '\0'; // ten digits at most
}

// Appending stops once the line reaches this length; beyond the cut it ends in " ...".
constexpr size_t BUTTONS_STOP_LEN = 144;
constexpr size_t BUTTONS_CUT_AT = 152;

void screen_buttons_line(char (&buf)[SCREEN_LINE_BYTES], uint16_t held,
                         const uint32_t (&taps)[BUTTON_COUNT]) {
    // Each append is written as far as it fits and the line's length kept as if uncut: the line
    // decides when to stop and when to shorten by that.
    size_t len = screen_append(buf, sizeof buf, 0, "buttons:");
    bool named = false;
    for (int n = 0; n < BUTTON_COUNT && len < BUTTONS_STOP_LEN; ++n) {
        if (!(held & (1u << n))) continue;
        len = screen_append(buf, sizeof buf, len, " ", 1);
        len = screen_append(buf, sizeof buf, len, BUTTON_NAMES[n]);
        named = true;
    }
    if (!named) len = screen_append(buf, sizeof buf, len, " none held");
    if (len < BUTTONS_STOP_LEN) {
        for (int n = 0; n < BUTTON_COUNT && len < BUTTONS_STOP_LEN; ++n) {
            if (taps[n] == 0) continue;
            char count[16];
            char* end = put_unsigned(count, taps[n]);
            len = screen_append(buf, sizeof buf, len, "  ", 2);
            len = screen_append(buf, sizeof buf, len, BUTTON_NAMES[n]);
            len = screen_append(buf, sizeof buf, len, ":", 1);
            len = screen_append(buf, sizeof buf, len, count, static_cast<size_t>(end - count));
        }
    }
    // The last append may have run past the buffer; the marker always fits after the cut.
    if (len >= BUTTONS_CUT_AT) std::memcpy(buf + BUTTONS_CUT_AT, " ...", sizeof " ...");
}

const char* screen_source_name(Source source) {
    switch (source) {
    case Source::None:
        break;
    case Source::Shared:
        return "shared input";
    case Source::LegacyDirect:
        return "legacy RC-LINK (direct)";
    case Source::LegacyMirror:
        return "legacy RC-LINK (local mirror)";
    }
    return "none";
}

uint32_t screen_taps_total(const uint32_t (&taps)[BUTTON_COUNT]) {
    uint32_t total = 0;
    for (uint32_t t : taps) total += t;
    return total;
}

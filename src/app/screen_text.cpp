#include "app/screen_text.h"

#include "link/arbitration.h"

#include <cstdarg>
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

void screen_value_line(char (&buf)[SCREEN_VALUE_BYTES], const char* name_a, int32_t a,
                       const char* name_b, int32_t b) {
    std::snprintf(buf, sizeof buf, "%s %+0.2f  %s %+0.2f", name_a, a / 10000.0, name_b,
                  b / 10000.0);
}

void screen_channel_text(char (&buf)[SCREEN_VALUE_BYTES], int32_t v) {
    std::snprintf(buf, sizeof buf, "%+6.2f  %4d us", v / 10000.0, static_cast<int>(screen_us(v)));
}

void screen_count_text(char (&buf)[SCREEN_COUNT_BYTES], uint32_t count) {
    std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(count));
}

// Appends at the logical length len, writing only what fits, and returns the length the text
// would have had uncut: the buttons line decides when to stop and when to shorten by that.
static size_t append(char (&buf)[SCREEN_LINE_BYTES], size_t len, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
static size_t append(char (&buf)[SCREEN_LINE_BYTES], size_t len, const char* fmt, ...) {
    if (len >= sizeof buf) return len;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + len, sizeof buf - len, fmt, ap);
    va_end(ap);
    return n > 0 ? len + static_cast<size_t>(n) : len;
}

// Appending stops once the line reaches this length; beyond the cut it ends in " ...".
constexpr size_t BUTTONS_STOP_LEN = 144;
constexpr size_t BUTTONS_CUT_AT = 152;

void screen_buttons_line(char (&buf)[SCREEN_LINE_BYTES], uint16_t held,
                         const uint32_t (&taps)[BUTTON_COUNT]) {
    buf[0] = '\0';
    size_t len = append(buf, 0, "buttons:");
    bool named = false;
    for (int n = 0; n < BUTTON_COUNT && len < BUTTONS_STOP_LEN; ++n) {
        if (!(held & (1u << n))) continue;
        len = append(buf, len, " %s", BUTTON_NAMES[n]);
        named = true;
    }
    if (!named) len = append(buf, len, " none held");
    if (len < BUTTONS_STOP_LEN) {
        for (int n = 0; n < BUTTON_COUNT && len < BUTTONS_STOP_LEN; ++n) {
            if (taps[n] == 0) continue;
            len =
                append(buf, len, "  %s:%lu", BUTTON_NAMES[n], static_cast<unsigned long>(taps[n]));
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

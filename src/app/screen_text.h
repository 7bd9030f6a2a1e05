#pragma once
#include "link/arbitration.h"
#include "link/packet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The numbers and lines the screens print, computed without drawing so each can be checked as
// text. Every formatter writes into a caller's fixed buffer, cuts what does not fit and always
// terminates it.

constexpr size_t SCREEN_LINE_BYTES = 160; // status and summary lines
constexpr size_t SCREEN_VALUE_BYTES = 64; // value lines under the sticks, channel values
constexpr size_t SCREEN_COUNT_BYTES = 16; // tap counts

// Dot offset from the stick centre for a value v on a ring of radius r; an inverted axis moves
// the dot up for a positive value.
int32_t screen_stick_offset(int32_t v, int32_t r, bool inverted);
// Width of a channel bar: 0 to 75 pixels for -10000..+10000.
int32_t screen_bar_len(int32_t v);
// Pulse width in microseconds for a channel value: 1000..2000, 1500 at centre.
int32_t screen_us(int32_t v);

// Appends n bytes of text (or all of it, up to its end) at the logical length len of a line of
// `size` bytes as snprintf would write it there: what fits, always terminated. Returns the length
// the line would have had uncut, the len of the next append. Inline: the diagnostics' lines call
// it for every piece of every line of every frame.
inline size_t screen_append(char* buf, size_t size, size_t len, const char* text, size_t n) {
    if (len < size) {
        const size_t room = size - 1 - len;
        const size_t kept = n < room ? n : room;
        std::memcpy(buf + len, text, kept);
        buf[len + kept] = '\0';
    }
    return len + n;
}

inline size_t screen_append(char* buf, size_t size, size_t len, const char* text) {
    return screen_append(buf, size, len, text, std::strlen(text));
}

// "LX +0.25  LY -1.00": two named values in normalised units.
void screen_value_line(char (&buf)[SCREEN_VALUE_BYTES], const char* name_a, int32_t a,
                       const char* name_b, int32_t b);
// " -0.50  1250 us": a channel value in normalised units and microseconds.
void screen_channel_text(char (&buf)[SCREEN_VALUE_BYTES], int32_t v);
// A tap count in decimal.
void screen_count_text(char (&buf)[SCREEN_COUNT_BYTES], uint32_t count);
// "buttons: A START  A:3": held buttons, then the buttons with taps, shortened with " ..."
// when it runs long.
void screen_buttons_line(char (&buf)[SCREEN_LINE_BYTES], uint16_t held,
                         const uint32_t (&taps)[BUTTON_COUNT]);

// Name of an arbitration source, as the diagnostics view prints it.
const char* screen_source_name(Source source);
// Sum of the tap counts, wrapping like the counts themselves.
uint32_t screen_taps_total(const uint32_t (&taps)[BUTTON_COUNT]);

#pragma once
#include "link/arbitration.h"
#include "link/packet.h"

#include <cstddef>
#include <cstdint>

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

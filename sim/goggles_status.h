#pragma once
// What a person at the goggles would hear and feel that the screen does not show: whether PLAY is
// held, and for how long, and whether the buzzer sounds, at what pitch. Taken from the emulated
// goggles themselves (the key the ADC gives, the PWM channel), never from the program's records,
// so it shows what the devices do, right or wrong.
#include "emu/emu.h"

#include <cstddef>
#include <cstdint>

struct GogglesStatus {
    bool play = false;         // PLAY held at the last look
    int64_t play_since_ms = 0; // emulated time of the look that first saw it held
};

// One look at the emulated keys, at the goggles' time: called after each of the program's
// sleeps, so a hold is timed at the granularity the program itself reads the keys.
void goggles_status_look(GogglesStatus* s, const EmuGoggles& goggles);

// The window's title now: "pelian-sim - PLAY held 1.2 / 3 s - buzzer 950 Hz", or without the
// hold, or with "buzzer off".
void goggles_status_title(const GogglesStatus& s, const EmuGoggles& goggles, char* title,
                          size_t len);

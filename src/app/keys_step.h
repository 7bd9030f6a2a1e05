#pragma once
#include "app/timing.h"
#include "device/buzzer.h"
#include "device/keys.h"

#include <cstdint>

// The exit gesture (hold PLAY 3 s) and the view toggle (MIDDLE).
struct ExitGesture {
    // Whether a hold is in progress. Kept apart from the timestamps because every clock
    // reading is a valid timestamp: after 24.8 days of uptime now_ms is negative, and a
    // negative hold_start_ms must not read as "no hold".
    bool holding = false;
    int32_t hold_start_ms = -1; // -1 while no hold is in progress
    int32_t last_seen_ms = -1;
    KeyCode last_key = KeyCode::KEY_NONE;
};

// What a keys step asks of the loop.
enum class KeysAction {
    None,
    ToggleView, // MIDDLE was pressed
    Exit,       // PLAY was held for EXIT_HOLD_MS; the final beep has played
};

// Acts on one key sample, taken at now, and drives the hold tone. now is read once the sample
// is in: a pressed key's sample waits for the voltage to settle, and the hold counts from the
// samples, not from the start of their conversion.
KeysAction keys_step(ExitGesture* g, KeyCode key, int32_t now, Buzzer* buzzer);

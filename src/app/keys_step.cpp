#include "app/keys_step.h"

#include "os/clock.h"

namespace {

void cancel_hold(ExitGesture* g, Buzzer* buzzer) {
    buzzer_hold_stop(buzzer);
    g->holding = false;
    g->hold_start_ms = -1;
    g->last_seen_ms = -1;
}

// True once the hold has lasted EXIT_HOLD_MS, after the final beep.
bool play_sample(ExitGesture* g, int32_t now, Buzzer* buzzer) {
    if (!g->holding) {
        g->holding = true;
        g->hold_start_ms = now;
        buzzer_hold_start(buzzer);
    }
    g->last_seen_ms = now;
    int32_t held = ms_since(now, g->hold_start_ms);
    buzzer_hold_ramp(buzzer, static_cast<uint32_t>(held));
    if (held < EXIT_HOLD_MS) return false;
    buzzer_final_beep(buzzer);
    return true;
}

} // namespace

KeysAction keys_step(ExitGesture* g, KeyCode key, int32_t now, Buzzer* buzzer) {
    // A faulty sample says nothing about the keys: it neither advances nor releases a hold,
    // and does not re-arm the view toggle.
    if (key == KeyCode::KEY_FAULT) return KeysAction::None;
    KeysAction action = KeysAction::None;
    if (key == KeyCode::KEY_PLAY) {
        if (play_sample(g, now, buzzer)) return KeysAction::Exit;
    } else if (key == KeyCode::KEY_MIDDLE) {
        if (g->holding) cancel_hold(g, buzzer);
        // Toggle on the press, not on every sample of it.
        if (g->last_key != KeyCode::KEY_MIDDLE) action = KeysAction::ToggleView;
    } else if (g->holding && ms_since(now, g->last_seen_ms) > RELEASE_TIMEOUT_MS) {
        // Short gaps between PLAY samples (a missed conversion, a brush of another key) do not
        // end the hold; the tone keeps its last pitch meanwhile.
        cancel_hold(g, buzzer);
    }
    g->last_key = key;
    return action;
}

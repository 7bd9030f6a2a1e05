#include "app/keys_step.h"

#include "app/monitor.h"
#include "device/buzzer.h"
#include "device/keys.h"
#include "link/arbitration.h"
#include "os/clock.h"

ExitGesture exit_gesture;

namespace {

void cancel_hold() {
    buzzer_hold_stop(&buzzer);
    exit_gesture.holding = false;
    exit_gesture.hold_start_ms = -1;
    exit_gesture.last_seen_ms = -1;
}

void play_sample() {
    int32_t now = now_ms();
    if (!exit_gesture.holding) {
        exit_gesture.holding = true;
        exit_gesture.hold_start_ms = now;
        buzzer_hold_start(&buzzer);
    }
    exit_gesture.last_seen_ms = now;
    int32_t held = ms_since(now, exit_gesture.hold_start_ms);
    buzzer_hold_ramp(&buzzer, static_cast<uint32_t>(held));
    if (held >= EXIT_HOLD_MS) {
        buzzer_final_beep(&buzzer);
        orderly_exit();
    }
}

} // namespace

void keys_step() {
    int32_t key = keys_read(&adc_keys);
    // A faulty sample says nothing about the keys: it neither advances nor releases a hold,
    // and does not re-arm the view toggle.
    if (key < 0) return;
    if (key == KEY_PLAY) {
        play_sample();
    } else if (key == KEY_MIDDLE) {
        if (exit_gesture.holding) cancel_hold();
        // Toggle on the press, not on every sample of it.
        if (exit_gesture.last_key != KEY_MIDDLE)
            view_state.diag_view = view_state.diag_view == 0 ? 1 : 0;
    } else if (exit_gesture.holding &&
               ms_since(now_ms(), exit_gesture.last_seen_ms) > RELEASE_TIMEOUT_MS) {
        // Short gaps between PLAY samples (a missed conversion, a brush of another key) do not
        // end the hold; the tone keeps its last pitch meanwhile.
        cancel_hold();
    }
    exit_gesture.last_key = key;
}

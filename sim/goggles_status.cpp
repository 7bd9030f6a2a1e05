#include "sim/goggles_status.h"

#include "app/keys_step.h"
#include "emu/emu.h"

#include <cstdio>

namespace {

// The goggles' key ladder puts PLAY at 400 mV, its window 100 mV below to 99 mV above; the
// converter gives 1020 counts for 1800 mV. Computed wide, so no count outside the converter's
// range can wrap into the window.
bool play_at(uint32_t raw) {
    uint64_t mv = static_cast<uint64_t>(raw) * 1800 / 1020;
    return mv >= 300 && mv <= 499;
}

} // namespace

void goggles_status_look(GogglesStatus* s, const EmuGoggles& goggles) {
    bool play = play_at(emu_adc_raw_now(goggles.adc, goggles.core));
    if (play && !s->play) s->play_since_ms = emu_clock_us(goggles) / 1000;
    s->play = play;
}

void goggles_status_title(const GogglesStatus& s, const EmuGoggles& goggles, char* title,
                          size_t len) {
    int64_t now_ms = emu_clock_us(goggles) / 1000;
    char hold[48] = "";
    if (s.play) {
        long long tenths = (now_ms - s.play_since_ms) / 100;
        std::snprintf(hold, sizeof hold, " - PLAY held %lld.%lld / %d s", tenths / 10, tenths % 10,
                      static_cast<int>(EXIT_HOLD_MS / 1000));
    }
    // Sounding: exported, enabled, and a period with some of it high.
    EmuPwmState pwm = emu_pwm_state(goggles.pwm_model, goggles.pwm);
    char buzzer[32] = "buzzer off";
    if (pwm.exported && pwm.enable && pwm.period_ns > 0 && pwm.duty_ns > 0)
        std::snprintf(buzzer, sizeof buzzer, "buzzer %u Hz",
                      static_cast<unsigned>((1000000000ull + pwm.period_ns / 2) / pwm.period_ns));
    std::snprintf(title, len, "pelian-sim%s - %s", hold, buzzer);
}

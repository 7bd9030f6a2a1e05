#include "screens.h"

#include <cmath>
#include <cstdio>

namespace {

int32_t wave(int k, int phase) {
    return int32_t(std::lround(10000.0 * std::sin((k * 2 * M_PI) / BENCH_STATES + phase * 0.7)));
}

} // namespace

std::vector<ViewState> bench_waiting_states() {
    ViewState v;
    v.link_state = LinkState::Waiting;
    v.profile = Profile::Rc;
    return {v};
}

// Legacy RC stream: all eight channels moving, RC sticks from the channels.
std::vector<ViewState> bench_rc_states() {
    std::vector<ViewState> list(BENCH_STATES);
    for (int k = 0; k < BENCH_STATES; ++k) {
        ViewState& v = list[k];
        v.link_state = LinkState::Receiving;
        v.source = Source::LegacyDirect;
        v.profile = Profile::Rc;
        for (int i = 0; i < CHANNEL_COUNT; ++i) v.channels[i] = wave(k, i);
    }
    return list;
}

// Gamepad: sticks moving, a changing set of buttons held, tap counts growing.
std::vector<ViewState> bench_gamepad_states() {
    std::vector<ViewState> list(BENCH_STATES);
    for (int k = 0; k < BENCH_STATES; ++k) {
        ViewState& v = list[k];
        v.link_state = LinkState::Receiving;
        v.source = Source::Shared;
        v.profile = Profile::Gamepad;
        v.shared_ever_usable = true;
        v.axes_valid = true;
        for (int i = 0; i < AXIS_COUNT; ++i) v.axes[i] = wave(k, i);
        v.buttons_held = uint16_t(0x5A3Cu << (k % 16) | 0x5A3Cu >> (16 - k % 16));
        v.taps_session = 0x1A2B;
        for (int n = 0; n < BUTTON_COUNT; ++n) v.taps[n] = uint32_t(n * 37 + k * (n % 3));
    }
    return list;
}

// Diagnostics over a live RC stream, with every link counter set.
std::vector<ViewState> bench_diagnostics_states() {
    std::vector<ViewState> list = bench_rc_states();
    for (int k = 0; k < BENCH_STATES; ++k) {
        ViewState& v = list[k];
        v.legacy_age_ms = 20 + k;
        v.shared_age_ms = 3000 + k;
        v.taps_session = 0x1A2B;
        v.taps[0] = 3;
    }
    return list;
}

Program bench_link_records(int width, int height) {
    Program p;
    p.shared.heartbeat = Heartbeat::Present;
    p.shared.age_ms = 3000;
    p.shared.seq = 812;
    p.shared.flags = 0x3;
    p.legacy.fd = 7;
    p.legacy.accepted = 123456;
    p.legacy.rejected = 7;
    std::snprintf(p.legacy.peer, sizeof p.legacy.peer, "127.0.0.2:40000");
    p.pages.width = width;
    p.pages.height = height;
    p.pages.scale = width / 1280.0;
    p.pages.dual = true;
    p.stats.max_ms = 12;
    p.stats.frames = 37;
    p.stats.avg_ms = 8;
    return p;
}

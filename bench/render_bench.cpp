// render_frame for each screen state at both display sizes, against the plain fill of the page.
#include "app/frame.h"
#include "app/program.h"
#include "bench.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Display {
    int width, height;
    const char* size;
    double quiet_goal; // waiting and diagnostics screens
    double busy_goal;  // RC and gamepad screens
};
constexpr Display DISPLAYS[] = {{1920, 1080, "1920x1080", 1.3, 1.6}, {1280, 720, "1280x720", 0, 0}};

// Screens cycle through this many states, one per frame, so every value keeps moving.
constexpr int STATES = 64;

int32_t wave(int k, int phase) {
    return int32_t(std::lround(10000.0 * std::sin((k * 2 * M_PI) / STATES + phase * 0.7)));
}

std::vector<ViewState> waiting_states() {
    ViewState v;
    v.link_state = LinkState::Waiting;
    v.profile = Profile::Rc;
    return {v};
}

// Legacy RC stream: all eight channels moving, RC sticks from the channels.
std::vector<ViewState> rc_states() {
    std::vector<ViewState> list(STATES);
    for (int k = 0; k < STATES; ++k) {
        ViewState& v = list[k];
        v.link_state = LinkState::Receiving;
        v.source = Source::LegacyDirect;
        v.profile = Profile::Rc;
        for (int i = 0; i < CHANNEL_COUNT; ++i) v.channels[i] = wave(k, i);
    }
    return list;
}

// Gamepad: sticks moving, a changing set of buttons held, tap counts growing.
std::vector<ViewState> gamepad_states() {
    std::vector<ViewState> list(STATES);
    for (int k = 0; k < STATES; ++k) {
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
std::vector<ViewState> diagnostics_states() {
    std::vector<ViewState> list = rc_states();
    for (int k = 0; k < STATES; ++k) {
        ViewState& v = list[k];
        v.legacy_age_ms = 20 + k;
        v.shared_age_ms = 3000 + k;
        v.taps_session = 0x1A2B;
        v.taps[0] = 3;
    }
    return list;
}

// The program's records as the diagnostics read them, every link counter set.
Program with_link_records(const Display& d) {
    Program p;
    p.shared.heartbeat = Heartbeat::Present;
    p.shared.age_ms = 3000;
    p.shared.seq = 812;
    p.shared.flags = 0x3;
    p.legacy.fd = 7;
    p.legacy.accepted = 123456;
    p.legacy.rejected = 7;
    std::snprintf(p.legacy.peer, sizeof p.legacy.peer, "127.0.0.2:40000");
    p.pages.width = d.width;
    p.pages.height = d.height;
    p.pages.scale = d.width / 1280.0;
    p.pages.dual = true;
    p.stats.max_ms = 12;
    p.stats.frames = 37;
    p.stats.avg_ms = 8;
    return p;
}

} // namespace

void bench_register_render() {
    struct Screen {
        const char* what;
        std::vector<ViewState> (*states)();
        bool busy;
        bool diag_view;
    };
    const Screen screens[] = {{"waiting", waiting_states, false, false},
                              {"rc", rc_states, true, false},
                              {"gamepad", gamepad_states, true, false},
                              {"diagnostics", diagnostics_states, false, true}};
    for (const Display& d : DISPLAYS) {
        for (const Screen& s : screens) {
            auto states = std::make_shared<std::vector<ViewState>>(s.states());
            std::string name = std::string("render_frame ") + s.what + " " + d.size;
            bench_pair(
                name,
                [d, states, diag = s.diag_view](benchmark::State& st) {
                    const Program p = with_link_records(d);
                    const DiagSources from = {&p.shared, &p.legacy, &p.pages, &p.stats};
                    Canvas c = bench_canvas(d.width, d.height);
                    size_t k = 0;
                    for (auto _ : st) {
                        render_frame(&c, &p.font, &(*states)[k], diag, from, p.web_address);
                        if (++k == states->size()) k = 0;
                        benchmark::ClobberMemory();
                    }
                },
                [d](benchmark::State& st) {
                    for (auto _ : st) {
                        floor_fill_page(d.width, d.height, 0xFF1A2230);
                        benchmark::ClobberMemory();
                    }
                },
                s.busy ? d.busy_goal : d.quiet_goal,
                std::string("canvas_clear @") + (d.width == 1920 ? "1.5" : "1.0"));
        }
    }
}

// render_frame for each screen state at both display sizes, against the plain fill of the page.
#include "app/frame.h"
#include "app/monitor.h"
#include "bench.h"
#include "display/font.h"
#include "display/framebuffer.h"
#include "link/arbitration.h"
#include "link/rclink.h"
#include "link/shared_input.h"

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
        v.diag_view = 1;
        v.legacy_age_ms = 20 + k;
        v.shared_age_ms = 3000 + k;
        v.taps_session = 0x1A2B;
        v.taps[0] = 3;
    }
    return list;
}

void set_link_records(const Display& d) {
    shared_input = {};
    shared_input.heartbeat = Heartbeat::Present;
    shared_input.age_ms = 3000;
    shared_input.seq = 812;
    shared_input.flags = 0x3;
    legacy_link = {};
    legacy_link.fd = 7;
    legacy_link.accepted = 123456;
    legacy_link.rejected = 7;
    std::snprintf(legacy_link.peer, sizeof legacy_link.peer, "127.0.0.2:40000");
    frame_pages = {};
    frame_pages.width = d.width;
    frame_pages.height = d.height;
    frame_pages.scale = d.width / 1280.0;
    frame_pages.dual = true;
    render_stats = {};
    render_stats.max_ms = 12;
    render_stats.frames = 37;
    render_stats.avg_ms = 8;
}

} // namespace

void bench_register_render() {
    struct Screen {
        const char* what;
        std::vector<ViewState> (*states)();
        bool busy;
    };
    const Screen screens[] = {{"waiting", waiting_states, false},
                              {"rc", rc_states, true},
                              {"gamepad", gamepad_states, true},
                              {"diagnostics", diagnostics_states, false}};
    for (const Display& d : DISPLAYS) {
        for (const Screen& s : screens) {
            auto states = std::make_shared<std::vector<ViewState>>(s.states());
            std::string name = std::string("render_frame ") + s.what + " " + d.size;
            bench_pair(
                name,
                [d, states](benchmark::State& st) {
                    set_link_records(d);
                    Canvas c = bench_canvas(d.width, d.height);
                    size_t k = 0;
                    for (auto _ : st) {
                        render_frame(&c, &bitmap_font, &(*states)[k]);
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

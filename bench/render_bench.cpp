// render_frame for each screen state at both display sizes, against the plain fill of the page.
#include "app/frame.h"
#include "bench.h"
#include "screens.h"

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

} // namespace

void bench_register_render() {
    for (const Display& d : DISPLAYS) {
        for (const BenchScreen& s : BENCH_SCREENS) {
            auto states = std::make_shared<std::vector<ViewState>>(s.states());
            std::string name = std::string("render_frame ") + s.what + " " + d.size;
            bench_pair(
                name,
                [d, states, diag = s.diag_view](benchmark::State& st) {
                    const Program p = bench_link_records(d.width, d.height);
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

// The canvas primitives, each against a plain fill of the device pixels it writes, in place.
#include "bench.h"

#include <string>

namespace {

struct Display {
    int width, height;
    const char* scale;
    double goal; // primitives at 1.5 must stay within 1.5x their floor
};
constexpr Display DISPLAYS[] = {{1920, 1080, "1.5", 1.5}, {1280, 720, "1.0", 0}};

constexpr uint32_t INK = 0xFFFF47A5;

// A benchmark body that calls draw(canvas) once per iteration.
template <class Draw> BenchBody body(const Display& d, Draw draw) {
    return [d, draw](benchmark::State& st) {
        Canvas c = bench_canvas(d.width, d.height);
        for (auto _ : st) {
            draw(&c);
            benchmark::ClobberMemory();
        }
    };
}

std::string name(const char* what, const Display& d) {
    return std::string(what) + " @" + d.scale;
}

} // namespace

void bench_register_canvas() {
    for (const Display& d : DISPLAYS) {
        Canvas probe = bench_canvas(d.width, d.height);

        auto clear = [](Canvas* c) { canvas_clear(c, INK); };
        bench_pair(
            name("canvas_clear", d), body(d, clear),
            [d](benchmark::State& st) {
                for (auto _ : st) {
                    floor_fill_page(d.width, d.height, INK);
                    benchmark::ClobberMemory();
                }
            },
            d.goal);

        // A button cell, the top border (long and thin) and the left border (tall and narrow).
        struct Rect {
            const char* what;
            int x, y, w, h;
        };
        const Rect rects[] = {{"canvas_fill_rect cell 142x96", 620, 180, 142, 96},
                              {"canvas_fill_rect border 1248x4", 16, 12, 1248, 4},
                              {"canvas_fill_rect border 4x696", 16, 12, 4, 696}};
        for (const Rect& r : rects) {
            auto fill = [r](Canvas* c) { canvas_fill_rect(c, r.x, r.y, r.w, r.h, INK); };
            bench_pair(name(r.what, d), body(d, fill), bench_runs_floor([&] { fill(&probe); }),
                       d.goal);
        }

        // The gamepad stick: ring of radius 120 and a dot of radius 24 off its centre.
        auto ring = [](Canvas* c) { canvas_ring(c, 200, 340, 120, INK); };
        bench_pair(name("canvas_ring r120", d), body(d, ring),
                   bench_runs_floor([&] { ring(&probe); }), d.goal, "",
                   bench_packed_floor([&] { ring(&probe); }));
        auto disc = [](Canvas* c) { canvas_disc(c, 260, 310, 24, INK); };
        bench_pair(name("canvas_disc r24", d), body(d, disc),
                   bench_runs_floor([&] { disc(&probe); }), d.goal);
    }
}

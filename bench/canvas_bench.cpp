// The canvas primitives, each against the plain fill of the device pixels it covers.
#include "bench.h"

#include <string>
#include <vector>

namespace {

struct Display {
    int width, height;
    const char* scale;
    double goal; // primitives at 1.5 must stay within 1.5x their floor
};
constexpr Display DISPLAYS[] = {{1920, 1080, "1.5", 1.5}, {1280, 720, "1.0", 0}};

constexpr uint32_t INK = 0xFFFF47A5;

struct Span {
    uint32_t* first;
    int width;
};

// The rows of what draw() puts on a zeroed page, as runs from the first to the last drawn word
// of each row: exact for shapes with no holes in a row (rectangles, discs).
std::vector<Span> drawn_spans(const std::function<void()>& draw) {
    bench_page_zero();
    draw();
    std::vector<Span> spans;
    uint32_t* page = bench_page();
    for (int r = 0; r < PAGE_LINES; ++r) {
        uint32_t* row = page + r * PAGE_STRIDE;
        int a = 0, b = PAGE_STRIDE - 1;
        while (a < PAGE_STRIDE && !row[a]) ++a;
        if (a == PAGE_STRIDE) continue;
        while (!row[b]) --b;
        spans.push_back({row + a, b - a + 1});
    }
    return spans;
}

BenchBody spans_floor(std::vector<Span> spans) {
    return [spans](benchmark::State& st) {
        for (auto _ : st) {
            for (const Span& s : spans) floor_fill_words(s.first, size_t(s.width), INK);
            benchmark::ClobberMemory();
        }
    };
}

// Plain fill of as many words as draw() covers, in one run from the top of the page.
BenchBody count_floor(const std::function<void()>& draw) {
    bench_page_zero();
    draw();
    size_t n = size_t(bench_page_count_drawn());
    return [n](benchmark::State& st) {
        for (auto _ : st) {
            floor_fill_words(bench_page(), n, INK);
            benchmark::ClobberMemory();
        }
        st.counters["pixels"] = double(n);
    };
}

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
            bench_pair(name(r.what, d), body(d, fill),
                       spans_floor(drawn_spans([&] { fill(&probe); })), d.goal);
        }

        // The gamepad stick: ring of radius 120 and a dot of radius 24 off its centre.
        auto ring = [](Canvas* c) { canvas_ring(c, 200, 340, 120, INK); };
        bench_pair(name("canvas_ring r120", d), body(d, ring), count_floor([&] { ring(&probe); }),
                   d.goal);
        auto disc = [](Canvas* c) { canvas_disc(c, 260, 310, 24, INK); };
        bench_pair(name("canvas_disc r24", d), body(d, disc),
                   spans_floor(drawn_spans([&] { disc(&probe); })), d.goal);
    }
}

// Text, against a plain fill of the words it covers, in place.
#include "bench.h"
#include "display/font.h"

#include <string>

namespace {

struct Display {
    int width, height;
    const char* scale;
    double goal;
};
constexpr Display DISPLAYS[] = {{1920, 1080, "1.5", 1.5}, {1280, 720, "1.0", 0}};

struct Line {
    const char* what;
    const char* text;
    int x, y, size;
};
// An ordinary diagnostics line (size 1) and the title (size 2).
constexpr Line LINES[] = {
    {"draw_text size 1", "legacy in   : fresh, last packet 12 ms ago (2000 ms window)", 44, 390, 1},
    {"draw_text size 2", "PELIAN  INPUT MONITOR", 44, 30, 2}};

const BitmapFont bitmap_font;

} // namespace

void bench_register_text() {
    for (const Display& d : DISPLAYS) {
        for (const Line& l : LINES) {
            auto draw = [d, l] {
                Canvas c = bench_canvas(d.width, d.height);
                draw_text(&c, &bitmap_font, l.text, l.x, l.y, l.size, 0xFFFFFFFF);
            };
            std::string name = std::string(l.what) + " @" + d.scale;
            bench_pair(
                name,
                [d, l](benchmark::State& st) {
                    Canvas c = bench_canvas(d.width, d.height);
                    for (auto _ : st) {
                        draw_text(&c, &bitmap_font, l.text, l.x, l.y, l.size, 0xFFFFFFFF);
                        benchmark::ClobberMemory();
                    }
                },
                bench_runs_floor(draw), d.goal, "", bench_packed_floor(draw));
        }
    }
}

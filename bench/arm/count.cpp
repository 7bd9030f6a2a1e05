// pelian-bench-arm: what a frame of each screen costs on the goggles' core, for scripts/bench-arm,
// which runs it in an ARM virtual machine whose clock counts instructions (qemu's -icount
// shift=0: one nanosecond of CLOCK_MONOTONIC per instruction). Prints one line per subject,
// "<subject> <W>x<H> <instructions per frame>", averaged over the screen's states.
//
// pelian-bench-arm-stores is the same program with the drawing built so that every store it
// makes reports itself (bench/CMakeLists.txt); it prints the bytes each frame stores into the
// page instead, exactly. It needs no virtual machine.
//
// Arguments, to look at one subject with a profiler: a subject ("fill", "fill1k", "vstm",
// "waiting", "rc", "gamepad", "diagnostics"), a size ("1920x1080", "1280x720") and how many of the
// states to draw; without them, all. With a subject it also says on standard error where the page
// lies and how many times it drew, so that a store trace can be summed and held to the count.
#include "app/frame.h"
#include "display/store_count.h"
#include "floor.h"
#include "screens.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr int PAGE_STRIDE = 1920;
constexpr int PAGE_LINES = 1080;
constexpr size_t PAGE_BYTES = sizeof(uint32_t) * PAGE_STRIDE * PAGE_LINES;
constexpr uint32_t FILL_COLOR = 0xFF1A2230;
// Runs of one draw at most (the timer interrupt lands in about one run of a frame in three).
constexpr int MAX_RUNS = 16;

uint32_t* page;
long draws; // calls of a subject's draw, for the note on standard error

struct Display {
    int width, height;
};
constexpr Display DISPLAYS[] = {{1920, 1080}, {1280, 720}};

#if defined(PELIAN_COUNT_STORES)

uint64_t stored; // bytes stored into the page since the last reset

// One subject's figure: the bytes one call of draw() stores into the page.
template <class Draw> double measure(Draw draw) {
    stored = 0;
    ++draws;
    draw();
    return double(stored);
}

#else

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The count of one draw, run until the least count has come twice (within two of the counter's
// ticks): a run the timer interrupt lands in counts the kernel's few thousand instructions
// too, and two such runs hardly ever count the same.
template <class Draw> int64_t least(Draw draw, long* runs = nullptr) {
    constexpr int64_t SAME = 32;
    int64_t best = INT64_MAX;
    int seen = 0;
    for (int i = 0; i < MAX_RUNS && seen < 2; ++i) {
        if (runs) ++*runs;
        int64_t t0 = now_ns();
        draw();
        int64_t t = now_ns() - t0;
        if (t < best - SAME)
            seen = 1;
        else if (t <= best + SAME)
            ++seen;
        best = std::min(best, t);
    }
    return best;
}

// What reading the clock itself costs, taken off every figure.
int64_t clock_cost() {
    int64_t best = INT64_MAX;
    for (int i = 0; i < 16; ++i) {
        int64_t t = least([] {});
        if (t < best) best = t;
    }
    return best;
}

template <class Draw> double measure(Draw draw) {
    static const int64_t empty = clock_cost();
    return double(least(draw, &draws) - empty);
}

#endif

// A fill of the display's rows: one run where they follow each other (1920 wide).
void fill_page(PageFill fill, const Display& d) {
    if (d.width == PAGE_STRIDE)
        fill(page, size_t(d.width) * size_t(d.height), FILL_COLOR);
    else if (fill == floor_fill_neon) // its rows as they were always measured, no call between
        floor_fill_rows_neon(page, PAGE_STRIDE, d.width, d.height, FILL_COLOR);
    else
        floor_fill_rows_with(fill, page, PAGE_STRIDE, d.width, d.height, FILL_COLOR);
}

// The fills a frame is set beside: the NEON fill ("fill"), which the frames are measured
// against, and two that store the same bytes in fewer instructions.
// The machine's counter ticks every 16 instructions, so a fill is timed `runs` times over and
// divided, for the tick not to show; the more of them, the likelier the timer's interrupt lands in
// every try, so the fewer for the slow fills.
struct PageFillSubject {
    const char* what;
    PageFill fill;
    int runs;
};
constexpr PageFillSubject FILLS_MEASURED[] = {{"fill", floor_fill_neon, 2},
                                              {"fill1k", floor_fill_neon_1024, 2},
                                              {"vstm", floor_fill_vstm, 8}};

void line(const char* subject, const Display& d, double value) {
    std::printf("%s %dx%d %.0f\n", subject, d.width, d.height, value);
}

} // namespace

#if defined(PELIAN_COUNT_STORES)
void stores_counted(const void* p, size_t n) {
    const char* a = static_cast<const char*>(p);
    const char* first = reinterpret_cast<const char*>(page);
    // Stores that only partly overlap the page do not happen: each lies wholly inside or out.
    if (a >= first && a < first + PAGE_BYTES) stored += n;
}

// The calls the compiler puts before every store (and load) of the instrumented drawing.
extern "C" {
void __asan_store1_noabort(const void* p) {
    stores_counted(p, 1);
}
void __asan_store2_noabort(const void* p) {
    stores_counted(p, 2);
}
void __asan_store4_noabort(const void* p) {
    stores_counted(p, 4);
}
void __asan_store8_noabort(const void* p) {
    stores_counted(p, 8);
}
void __asan_store16_noabort(const void* p) {
    stores_counted(p, 16);
}
void __asan_storeN_noabort(const void* p, size_t n) {
    stores_counted(p, n);
}
void __asan_load1_noabort(const void*) {}
void __asan_load2_noabort(const void*) {}
void __asan_load4_noabort(const void*) {}
void __asan_load8_noabort(const void*) {}
void __asan_load16_noabort(const void*) {}
void __asan_loadN_noabort(const void*, size_t) {}
// Around the drawing's tables worked out as the program starts: nothing to check here.
void __asan_before_dynamic_init(const char*) {}
void __asan_after_dynamic_init() {}
}
#endif

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const std::string only_size = argc > 2 ? argv[2] : "";
    const int drawn = argc > 3 ? std::atoi(argv[3]) : BENCH_STATES;
    if (drawn < 1 || drawn > BENCH_STATES) {
        std::fprintf(stderr, "pelian-bench-arm: states must be 1 to %d\n", BENCH_STATES);
        return 2;
    }
    auto wanted = [&](const char* subject, const Display& d) {
        std::string size = std::to_string(d.width) + "x" + std::to_string(d.height);
        return (only.empty() || only == subject) && (only_size.empty() || only_size == size);
    };
    page = static_cast<uint32_t*>(std::aligned_alloc(64, PAGE_BYTES));
    if (!page) {
        std::fprintf(stderr, "pelian-bench-arm: no memory for the page\n");
        return 1;
    }
    for (const Display& d : DISPLAYS) {
        for (const PageFillSubject& f : FILLS_MEASURED)
            if (wanted(f.what, d))
                line(f.what, d, measure([&] {
                                    for (int i = 0; i < f.runs; ++i) fill_page(f.fill, d);
                                }) / f.runs);
        Canvas c;
        c.pixels = page;
        c.stride = PAGE_STRIDE;
        c.width = d.width;
        c.height = d.height;
        c.scale = d.width / 1280.0;
        const Program p = bench_link_records(d.width, d.height);
        const DiagSources from = {&p.shared, &p.legacy, &p.pages, &p.stats};
        for (const BenchScreen& s : BENCH_SCREENS) {
            if (!wanted(s.what, d)) continue;
            std::vector<ViewState> states = s.states();
            // Every screen is averaged over as many frames, the one state of a still screen
            // drawn as often as the others' many.
            double sum = 0;
            for (int k = 0; k < drawn; ++k) {
                const ViewState* v = &states[size_t(k) % states.size()];
                sum += measure(
                    [&] { render_frame(&c, &p.font, v, s.diag_view, from, p.web_address); });
            }
            line(s.what, d, sum / drawn);
        }
    }
    std::fflush(stdout);
    if (!only.empty())
        std::fprintf(stderr, "pelian-bench-arm: page at %p, %zu bytes, %ld draws\n",
                     static_cast<void*>(page), PAGE_BYTES, draws);
    return 0;
}

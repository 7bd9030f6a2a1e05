// pelian-bench: the frame and its primitives, each next to the plain fill of the same pixels,
// with a closing table of the ratios. Google Benchmark flags apply; on a busy machine
// --benchmark_repetitions=5 helps, the table takes the fastest repetition of each.
#include "bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct Pair {
    std::string name;
    std::string floor;
    double goal;
    std::string base;
    std::string packed;
};

std::vector<Pair>& pairs() {
    static std::vector<Pair> list;
    return list;
}

uint32_t* page_memory() {
    static uint32_t* words = [] {
        void* p = std::aligned_alloc(64, sizeof(uint32_t) * PAGE_STRIDE * PAGE_LINES);
        if (!p) std::abort();
        return static_cast<uint32_t*>(p);
    }();
    return words;
}

// The console report as usual, and the CPU time of the fastest repetition of each benchmark,
// for the ratio table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            double t = run.GetAdjustedCPUTime();
            auto it = best_.find(name);
            if (it == best_.end() || t < it->second) best_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %10s %10s %7s %6s %9s %9s\n", "benchmark (CPU time, fastest run)",
                    "time us", "floor us", "ratio", "goal", "vs clear", "vs packed");
        int over = 0;
        for (const Pair& p : pairs()) {
            auto b = best_.find(p.name), f = best_.find(p.floor);
            if (b == best_.end() || f == best_.end() || f->second <= 0) continue;
            double ratio = b->second / f->second;
            char goal[16] = "";
            if (p.goal > 0) std::snprintf(goal, sizeof goal, "%.1f", p.goal);
            bool missed = p.goal > 0 && ratio > p.goal;
            over += missed;
            char over_base[16] = "", over_packed[16] = "";
            auto base = best_.find(p.base);
            if (base != best_.end() && base->second > 0)
                std::snprintf(over_base, sizeof over_base, "%.2f", b->second / base->second);
            auto packed = best_.find(p.packed);
            if (packed != best_.end() && packed->second > 0)
                std::snprintf(over_packed, sizeof over_packed, "%.2f", b->second / packed->second);
            std::printf("%-44s %10.2f %10.2f %7.2f %6s %9s %9s%s\n", p.name.c_str(), b->second,
                        f->second, ratio, goal, over_base, over_packed, missed ? "  OVER" : "");
        }
        if (over) std::printf("%d over their goal\n", over);
        std::fflush(stdout);
    }

  private:
    std::map<std::string, double> best_;
};

} // namespace

uint32_t* bench_page() {
    return page_memory();
}

Canvas bench_canvas(int width, int height) {
    Canvas c;
    c.pixels = bench_page();
    c.stride = PAGE_STRIDE;
    c.width = width;
    c.height = height;
    c.scale = width / 1280.0;
    return c;
}

void floor_fill_page(int width, int height, uint32_t color) {
    if (width == PAGE_STRIDE)
        floor_fill_words(bench_page(), size_t(width) * size_t(height), color);
    else
        floor_fill_rows(bench_page(), PAGE_STRIDE, width, height, color);
}

void bench_page_zero() {
    std::memset(bench_page(), 0, sizeof(uint32_t) * PAGE_STRIDE * PAGE_LINES);
}

long bench_page_count_drawn() {
    const uint32_t* p = bench_page();
    return std::count_if(p, p + PAGE_STRIDE * PAGE_LINES, [](uint32_t w) { return w != 0; });
}

std::vector<Span> bench_page_runs() {
    std::vector<Span> runs;
    for (int r = 0; r < PAGE_LINES; ++r) {
        uint32_t* row = bench_page() + r * PAGE_STRIDE;
        for (int a = 0; a < PAGE_STRIDE;) {
            if (!row[a]) {
                ++a;
                continue;
            }
            int b = a;
            while (b < PAGE_STRIDE && row[b]) ++b;
            runs.push_back({row + a, b - a});
            a = b;
        }
    }
    return runs;
}

BenchBody bench_runs_floor(const std::function<void()>& draw) {
    bench_page_zero();
    draw();
    std::vector<Span> runs = bench_page_runs();
    size_t words = 0;
    for (const Span& s : runs) words += size_t(s.width);
    return [runs, words](benchmark::State& st) {
        for (auto _ : st) {
            floor_fill_spans(runs.data(), runs.size(), 0xFFFFFFFF);
            benchmark::ClobberMemory();
        }
        st.counters["runs"] = double(runs.size());
        st.counters["pixels"] = double(words);
    };
}

BenchBody bench_packed_floor(const std::function<void()>& draw) {
    bench_page_zero();
    draw();
    size_t n = size_t(bench_page_count_drawn());
    return [n](benchmark::State& st) {
        for (auto _ : st) {
            floor_fill_words(bench_page(), n, 0xFFFFFFFF);
            benchmark::ClobberMemory();
        }
        st.counters["pixels"] = double(n);
    };
}

void bench_pair(const std::string& name, BenchBody body, BenchBody floor, double goal,
                const std::string& base, BenchBody packed) {
    std::string floor_name = "floor " + name;
    std::string packed_name = packed ? "packed " + name : "";
    benchmark::RegisterBenchmark(floor_name.c_str(), floor)->Unit(benchmark::kMicrosecond);
    if (packed)
        benchmark::RegisterBenchmark(packed_name.c_str(), packed)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMicrosecond);
    pairs().push_back({name, floor_name, goal, base, packed_name});
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_register_canvas();
    bench_register_text();
    bench_register_render();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

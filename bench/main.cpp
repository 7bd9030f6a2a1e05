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
        std::printf("\n%-44s %10s %10s %7s %6s %9s\n", "benchmark (CPU time, fastest run)",
                    "time us", "floor us", "ratio", "goal", "vs clear");
        int over = 0;
        for (const Pair& p : pairs()) {
            auto b = best_.find(p.name), f = best_.find(p.floor);
            if (b == best_.end() || f == best_.end() || f->second <= 0) continue;
            double ratio = b->second / f->second;
            char goal[16] = "";
            if (p.goal > 0) std::snprintf(goal, sizeof goal, "%.1f", p.goal);
            bool missed = p.goal > 0 && ratio > p.goal;
            over += missed;
            char over_base[16] = "";
            auto base = best_.find(p.base);
            if (base != best_.end() && base->second > 0)
                std::snprintf(over_base, sizeof over_base, "%.2f", b->second / base->second);
            std::printf("%-44s %10.2f %10.2f %7.2f %6s %9s%s\n", p.name.c_str(), b->second,
                        f->second, ratio, goal, over_base, missed ? "  OVER" : "");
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

void bench_page_zero() {
    std::memset(bench_page(), 0, sizeof(uint32_t) * PAGE_STRIDE * PAGE_LINES);
}

long bench_page_count_drawn() {
    const uint32_t* p = bench_page();
    return std::count_if(p, p + PAGE_STRIDE * PAGE_LINES, [](uint32_t w) { return w != 0; });
}

void bench_pair(const std::string& name, BenchBody body, BenchBody floor, double goal,
                const std::string& base) {
    std::string floor_name = "floor " + name;
    benchmark::RegisterBenchmark(floor_name.c_str(), floor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMicrosecond);
    pairs().push_back({name, floor_name, goal, base});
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

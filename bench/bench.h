#pragma once
// Shared pieces of the benchmark program: the in-memory page the frames are drawn into, the
// plain word fills that set the floor, and the pairing of each benchmark with its floor for
// the closing table.
#include "display/canvas.h"
#include "floor.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A framebuffer page as the goggles have it: 1080 lines of 1920 words, whatever the display.
constexpr int PAGE_STRIDE = 1920;
constexpr int PAGE_LINES = 1080;

uint32_t* bench_page();
// A canvas on the page for a 1920x1080 (scale 1.5) or 1280x720 (scale 1.0) display.
Canvas bench_canvas(int width, int height);
// Sets every word of the page to 0, so drawn pixels (never the word 0 here) can be counted.
void bench_page_zero();
// Nonzero words of the page.
long bench_page_count_drawn();

// Every run of nonzero words of the page, row by row, left to right: where a primitive drawn
// on a zeroed page wrote.
std::vector<Span> bench_page_runs();

using BenchBody = std::function<void(benchmark::State&)>;
// Registers `name` right after its floor ("floor " + name), so both are measured under the
// same conditions, one after the other. goal: the largest ratio accepted (0: none). base: a
// benchmark the table also divides by (render_frame by canvas_clear: what the drawing on top
// of the clear costs), or empty. packed: for primitives that write scattered runs, a fill of
// as many words in one run from the top of the page ("packed " + name), which the table shows
// beside the ratio: what the scatter itself costs.
void bench_pair(const std::string& name, BenchBody body, BenchBody floor, double goal,
                const std::string& base = "", BenchBody packed = nullptr);
// The floor of a whole page of the display: a plain fill of its rows, one run where the rows
// are contiguous (1920 wide).
void floor_fill_page(int width, int height, uint32_t color);

// Floors of a primitive, from what draw() puts on a zeroed page: a plain fill of exactly the
// words it writes, run by run where it writes them; and the packed fill of as many words.
BenchBody bench_runs_floor(const std::function<void()>& draw);
BenchBody bench_packed_floor(const std::function<void()>& draw);

// Registration of each family (canvas_bench.cpp, text_bench.cpp, render_bench.cpp).
void bench_register_canvas();
void bench_register_text();
void bench_register_render();

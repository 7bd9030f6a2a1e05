#pragma once
// The goggles' screen as the host sees it in the guest's RAM: the page the display shows, the
// known pattern that stands for the goggles' own page, and comparisons with what pelian-sim
// draws (a committed reference or a PNG of its own run).
#include "machine.h"
#include "testkit/image.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int LINE_PIXELS = 1920; // every line of the framebuffer memory, at both sizes
constexpr int LINE_BYTES = LINE_PIXELS * 4;
constexpr int PAGE_LINES = 1080;
constexpr int LOGICAL_WIDTH = 1280; // what the screens are laid out in

// A page as the guest's memory holds it: ARGB8888 words, width by height, rows packed.
struct Page {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// The device pixels of a rectangle given in the screens' logical 1280x720 coordinates.
ImageBox logical_box(int width, int lx, int ly, int lw, int lh);

// The page shown now (at the yoffset the driver last panned to). The copy is taken between two
// readings of the pan count that agree, so it is not torn by a pan; a page drawn in place (the
// single-page mode) can still be caught mid-frame, which a comparison then rejects.
bool capture_shown(const Machine& m, int width, int height, Page* page);
// The page at first_line of the framebuffer memory, into a page whose buffer is kept (a fresh
// one of 8 MB costs more than the copy).
void read_page(const Machine& m, int first_line, int width, int height, Page* into);

bool save_png(const std::string& path, const Page& page);
// The page as the PNGs hold it, for testkit's comparison (image.h).
RgbImage page_image(const Page& page);

// The goggles' own page, and any memory that must stay untouched, hold a pattern the program
// cannot draw: each word is a function of its place, with an alpha of 0x5A (the program draws
// opaque).
void fill_pattern(Machine& m, int first_line, int lines);
// Words of those lines that no longer hold the pattern.
long pattern_changes(const Machine& m, int first_line, int lines);

#pragma once
#include <cstdint>

struct CanvasPlan;

// The logical 1280x720 drawing surface, mapped onto the framebuffer page being drawn with one
// scale factor (1.0 at 1280x720, 1.5 at 1920x1080). All coordinates handed to the primitives
// are logical; every primitive stores the colour word unchanged (no blending).
struct Canvas {
    uint32_t* pixels = nullptr; // first pixel of the page being drawn; none before the first frame
    int stride = 1920;          // device pixels from one row to the next
    int width = 1280;           // device width
    int height = 720;           // device height
    double scale = 1.0;         // device pixels per logical pixel
    CanvasPlan* plan = nullptr; // a frame drawn in two passes (below), else none
};

constexpr int LOGICAL_W = 1280;
constexpr int LOGICAL_H = 720;

// Device coordinate of logical coordinate v: v * scale + 0.5, truncated towards zero.
inline int canvas_dev(double scale, int v) {
    return static_cast<int>(v * scale + 0.5);
}

void canvas_clear(Canvas* c, uint32_t color);
void canvas_fill_rect(Canvas* c, int x, int y, int w, int h, uint32_t color);
void canvas_ring(Canvas* c, int cx, int cy, int r, uint32_t color);
void canvas_disc(Canvas* c, int cx, int cy, int r, uint32_t color);

// A frame drawn so that each pixel of the page is stored about once: framebuffer memory is slow
// to write, and every byte drawn over another costs the goggles' bus. The frame is drawn in two
// passes. The first (noting) stores nothing: each primitive notes the device box it covers and
// records what it was called with, in order. canvas_plan_settle then finds which boxes are
// opaque, every pixel in them written by their own primitive: rectangles, and text whose box lies
// on the page's background or wholly on one earlier rectangle with nothing else over it (its
// blank pixels take that colour). The second pass calls the primitives again, from the record
// (so what computed their arguments runs once) or by running the same drawing code again: the
// clear leaves out every opaque box and each opaque box leaves out the opaque boxes drawn after
// it; rings, discs and other text draw their pixels over what is there. What the page shows is
// the same as drawing everything in order over the cleared page.
struct CanvasBox {
    int x0, y0, x1, y1;  // device pixels [x0, x1) x [y0, y1); empty when x0 >= x1 or y0 >= y1
    uint32_t color;      // of a rectangle
    uint32_t background; // of opaque text: its blank pixels
    bool rect;
    bool composable; // text that can be drawn with its background
    bool opaque;
    int last_over; // settled: the last box after this one that meets it, else this one's index
};

// A primitive call as the first pass records it.
struct CanvasCall {
    enum Kind : uint8_t { CLEAR, RECT, RING, DISC, TEXT } kind;
    int a, b, c, d; // RECT x, y, w, h; RING and DISC cx, cy, r; TEXT x, y, size and the font's way
    uint32_t color;
    int text; // TEXT: where its bytes begin in the plan's text
};

struct CanvasPlan {
    static constexpr int MAX_BOXES = 256;
    static constexpr int MAX_CALLS = MAX_BOXES + 1; // every box's, and the clear's
    // The diagnostics' sixteen lines of up to 160 bytes and the rest of a frame's text fit.
    static constexpr int TEXT_BYTES = 4096;
    CanvasBox boxes[MAX_BOXES];
    int count = 0;
    bool noting = true;    // first pass; the second once settled
    int next = 0;          // second pass: the box of the next primitive
    bool overflow = false; // a box, call or text did not fit: the record is not whole
    CanvasCall calls[MAX_CALLS];
    int call_count = 0;
    char text[TEXT_BYTES];
    int text_used = 0;
    // Settled: the opaque boxes the clear leaves out, by their tops. Most boxes that a rectangle
    // before them holds are left out with the rectangle, and are not among them.
    int page_holes[MAX_BOXES];
    int page_hole_count = 0;
};

// After the first pass: which boxes are opaque, and the background of opaque text. page_color
// is what the clear will store. A plan that overflowed leaves every box transparent.
void canvas_plan_settle(CanvasPlan* plan, uint32_t page_color);
// The box the next primitive of the second pass noted, or null (no plan, or a first pass).
const CanvasBox* canvas_plan_take(Canvas* c);
// First pass: notes a box and the call that covers it (with a copy of text, for TEXT); false
// when c has no noting plan (the primitive then draws).
bool canvas_plan_note(Canvas* c, const CanvasBox& box, const CanvasCall& call,
                      const char* text = nullptr);
// The same for a text drawn at (x, y) in size and colour, `way` the font's way of drawing it.
bool canvas_plan_note_text(Canvas* c, const CanvasBox& box, const char* text, int x, int y,
                           int size, uint32_t color, int way);
// Fills the device box (x0, y0, x1, y1) with color, less the opaque boxes of the plan with an
// index in [from, to) (all of them for the clear; for a rectangle those after it up to its
// last_over).
void canvas_fill_around(Canvas* c, int x0, int y0, int x1, int y1, uint32_t color,
                        const CanvasPlan* plan, int from, int to);
// Fills the device box (x0, y0, x1, y1), which lies on the page, with color.
void canvas_fill_device(Canvas* c, int x0, int y0, int x1, int y1, uint32_t color);
// The device box of a logical rectangle, as canvas_fill_rect maps it (clipped to the page).
CanvasBox canvas_rect_box(const Canvas* c, int x, int y, int w, int h);

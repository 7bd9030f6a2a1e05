#include "app/frame.h"

#include "app/monitor_view.h"
#include "app/screen_layout.h"
#include "app/screen_text.h"
#include "app/timing.h"
#include "pelian/version.h"

constexpr char FRAME_WEB_ADDRESS[] = PELIAN_WEB_ADDRESS;

namespace {

constexpr bool printable_ascii(const char* s) {
    for (; *s; ++s)
        if (*s < 0x20 || *s > 0x7E) return false;
    return true;
}
// The address shares the footer line with the key hint, which begins at x 984: at 7 pixels a
// character it must stay within 132 characters to leave a gap.
static_assert(sizeof FRAME_WEB_ADDRESS - 1 <= 132, "PELIAN_WEB_ADDRESS too long for the footer");
static_assert(printable_ascii(FRAME_WEB_ADDRESS), "PELIAN_WEB_ADDRESS must be printable ASCII");

// The chrome's fixed lines, written when the program is built rather than by printf each frame.
constexpr char VERSION_LINE[] = "v" PELIAN_VERSION "  display only";

struct KeysLine {
    char text[SCREEN_LINE_BYTES];
};
// "hold PLAY <seconds> s = exit   MIDDLE = view".
constexpr KeysLine keys_line() {
    KeysLine line{};
    int n = 0;
    for (const char* p = "hold PLAY "; *p; ++p) line.text[n++] = *p;
    char digits[12]{};
    int k = 0;
    for (int32_t s = EXIT_HOLD_MS / 1000; k == 0 || s != 0; s /= 10)
        digits[k++] = static_cast<char>('0' + s % 10);
    while (k > 0) line.text[n++] = digits[--k];
    for (const char* p = " s = exit   MIDDLE = view"; *p; ++p) line.text[n++] = *p;
    return line;
}
constexpr KeysLine KEYS_LINE = keys_line();

void draw_right(Canvas* c, const BitmapFont* f, const char* text, int y, int size, uint32_t color) {
    draw_text(c, f, text, RIGHT_EDGE - text_width(f, text, size), y, size, color);
}

void draw_banner(Canvas* c, const BitmapFont* f, const ViewState* v) {
    const char* text = "Waiting for controller";
    uint32_t color = COLOR_GREY;
    if (v->link_state == LinkState::Lost) {
        text = "Controller signal lost";
        color = COLOR_RED;
    } else if (v->link_state == LinkState::Receiving) {
        text = v->profile == Profile::Gamepad ? "Receiving Gamepad" : "Receiving RC";
        color = COLOR_GREEN;
    }
    draw_text(c, f, text, CONTENT_X, BANNER_Y, 2, color);
}

} // namespace

namespace {

void draw_frame(Canvas* c, const BitmapFont* f, const ViewState* v, bool diag_view,
                const DiagSources& diag, const char* web_address) {
    canvas_clear(c, COLOR_BG);
    constexpr int right = BORDER_X + BORDER_W - BORDER_THICK;
    constexpr int bottom = BORDER_Y + BORDER_H - BORDER_THICK;
    canvas_fill_rect(c, BORDER_X, BORDER_Y, BORDER_W, BORDER_THICK, COLOR_CYAN);
    canvas_fill_rect(c, right, BORDER_Y, BORDER_THICK, BORDER_H, COLOR_CYAN);
    canvas_fill_rect(c, BORDER_X, bottom, BORDER_W, BORDER_THICK, COLOR_CYAN);
    canvas_fill_rect(c, BORDER_X, BORDER_Y, BORDER_THICK, BORDER_H, COLOR_CYAN);

    draw_text(c, f, diag_view ? "PELIAN  DIAGNOSTICS" : "PELIAN  INPUT MONITOR", CONTENT_X, TITLE_Y,
              2, COLOR_WHITE);
    draw_right(c, f, VERSION_LINE, VERSION_Y, 1, COLOR_GREY);
    draw_banner(c, f, v);
    canvas_fill_rect(c, CONTENT_X, HEADER_SEPARATOR_Y, SEPARATOR_W, SEPARATOR_H, COLOR_GREY);

    if (diag_view)
        draw_diagnostics_view(c, f, v, diag);
    else
        draw_monitor_view(c, f, v);

    canvas_fill_rect(c, CONTENT_X, FOOTER_SEPARATOR_Y, SEPARATOR_W, SEPARATOR_H, COLOR_GREY);
    draw_text(c, f, web_address, CONTENT_X, FOOTER_Y, 1, COLOR_GREY);
    draw_right(c, f, KEYS_LINE.text, FOOTER_Y, 1, COLOR_AMBER);
}

// The second pass from the first's record: what the views computed (the layout, the numbers
// formatted as text) is not computed again.
void replay(Canvas* c, const BitmapFont* f, const CanvasPlan& plan) {
    for (int i = 0; i < plan.call_count; ++i) {
        const CanvasCall& k = plan.calls[i];
        switch (k.kind) {
        case CanvasCall::CLEAR:
            canvas_clear(c, k.color);
            break;
        case CanvasCall::RECT:
            canvas_fill_rect(c, k.a, k.b, k.c, k.d, k.color);
            break;
        case CanvasCall::RING:
            canvas_ring(c, k.a, k.b, k.c, k.color);
            break;
        case CanvasCall::DISC:
            canvas_disc(c, k.a, k.b, k.c, k.color);
            break;
        case CanvasCall::TEXT:
            draw_text(c, f, plan.text + k.text, k.a, k.b, k.c, k.color, static_cast<TextPath>(k.d));
            break;
        }
    }
}

} // namespace

void render_frame(Canvas* c, const BitmapFont* f, const ViewState* v, bool diag_view,
                  const DiagSources& diag, const char* web_address) {
    // Drawn twice, first noting only where each element goes (canvas.h): so the background and
    // the rectangles leave out what is drawn over them, and most of the page is stored once. A
    // record that did not fit is not replayed: the frame is drawn again, every element in order.
    CanvasPlan plan;
    CanvasPlan* outer = c->plan;
    c->plan = &plan;
    draw_frame(c, f, v, diag_view, diag, web_address);
    canvas_plan_settle(&plan, COLOR_BG);
    if (plan.overflow)
        draw_frame(c, f, v, diag_view, diag, web_address);
    else
        replay(c, f, plan);
    c->plan = outer;
}

void render_frame_in_order(Canvas* c, const BitmapFont* f, const ViewState* v, bool diag_view,
                           const DiagSources& diag, const char* web_address) {
    CanvasPlan* outer = c->plan;
    c->plan = nullptr;
    draw_frame(c, f, v, diag_view, diag, web_address);
    c->plan = outer;
}

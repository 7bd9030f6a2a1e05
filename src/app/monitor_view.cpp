#include "app/monitor_view.h"

#include "app/screen_layout.h"
#include "app/screen_text.h"

namespace {

struct StickGeometry {
    int cx, cy, r;
};

// Ring, cross-hairs, then the dot, so the dot covers the cross-hairs.
void draw_stick(Canvas* c, StickGeometry g, int32_t h, int32_t v, bool v_inverted, uint32_t color) {
    canvas_ring(c, g.cx, g.cy, g.r, color);
    canvas_fill_rect(c, g.cx - g.r, g.cy, 2 * g.r, 1, COLOR_GREY);
    canvas_fill_rect(c, g.cx, g.cy - g.r, 1, 2 * g.r, COLOR_GREY);
    canvas_disc(c, g.cx + screen_stick_offset(h, g.r, false),
                g.cy + screen_stick_offset(v, g.r, v_inverted), 24, color);
}

void draw_stick_labels(Canvas* c, const BitmapFont* f, int cx, int caption_y, int values_y,
                       const char* caption, const char* name_a, int32_t a, const char* name_b,
                       int32_t b) {
    char values[SCREEN_VALUE_BYTES];
    screen_value_line(values, name_a, a, name_b, b);
    draw_text_centered(c, f, caption, cx, caption_y, 1, COLOR_SKY);
    draw_text_centered(c, f, values, cx, values_y, 1, COLOR_GREY);
}

void draw_button_cell(Canvas* c, const BitmapFont* f, int x, int y, const char* name, bool held,
                      uint32_t taps) {
    canvas_fill_rect(c, x, y, 142, 96, held ? COLOR_GREEN : COLOR_WELL);
    if (!held) {
        canvas_fill_rect(c, x, y, 142, 1, COLOR_GREY);
        canvas_fill_rect(c, x, y + 95, 142, 1, COLOR_GREY);
        canvas_fill_rect(c, x, y, 1, 96, COLOR_GREY);
        canvas_fill_rect(c, x + 141, y, 1, 96, COLOR_GREY);
    }
    draw_text_centered(c, f, name, x + 71, y + 10, 1, held ? COLOR_DARK_GREEN : COLOR_SKY);
    char count[SCREEN_COUNT_BYTES];
    screen_count_text(count, taps);
    uint32_t count_color = taps == 0 ? COLOR_GREY : held ? COLOR_DARK_GREEN : COLOR_WHITE;
    draw_text_centered(c, f, count, x + 71, y + 32, 2, count_color);
}

void draw_gamepad_layout(Canvas* c, const BitmapFont* f, const ViewState* v, uint32_t stick) {
    const int32_t* ax = v->axes; // LX, LY, RX, RY
    draw_stick(c, {200, 340, 120}, ax[0], ax[1], true, stick);
    draw_stick(c, {450, 340, 120}, ax[2], ax[3], true, stick);
    draw_stick_labels(c, f, 200, 490, 514, "L  (LX/LY)", "LX", ax[0], "LY", ax[1]);
    draw_stick_labels(c, f, 450, 490, 514, "R  (RX/RY)", "RX", ax[2], "RY", ax[3]);

    draw_text(c, f, "BUTTONS  held / cumulative taps", 620, BODY_TOP, 1, COLOR_PINK);
    static constexpr int CELL_X[4] = {620, 770, 920, 1070};
    for (int n = 0; n < BUTTON_COUNT; ++n) {
        draw_button_cell(c, f, CELL_X[n % 4], 180 + 110 * (n / 4), BUTTON_NAMES[n],
                         (v->buttons_held >> n) & 1u, v->taps[n]);
    }
}

void draw_channel_row(Canvas* c, const BitmapFont* f, int i, int32_t v) {
    int b = 190 + 57 * i;
    draw_text(c, f, CHANNEL_NAMES[i], 600, b - 4, 2, COLOR_SKY);
    canvas_fill_rect(c, 700, b, 150, 20, COLOR_WELL);
    canvas_fill_rect(c, 774, b, 2, 20, COLOR_GREY);
    int32_t len = screen_bar_len(v);
    // A negative bar ends just left of the centre line's first column, so full scale reaches
    // one pixel beyond the track.
    if (len != 0) canvas_fill_rect(c, v >= 0 ? 774 : 774 - len, b, len, 20, COLOR_PINK);
    char text[SCREEN_VALUE_BYTES];
    screen_channel_text(text, v);
    draw_text(c, f, text, RIGHT_EDGE - text_width(f, text, 2), b - 4, 2, COLOR_WHITE);
}

void draw_rc_layout(Canvas* c, const BitmapFont* f, const ViewState* v, uint32_t stick) {
    draw_text(c, f, "CHANNELS  -1.00 .. +1.00   1000 .. 2000 us", 600, BODY_TOP, 1, COLOR_PINK);
    for (int i = 0; i < CHANNEL_COUNT; ++i) draw_channel_row(c, f, i, v->channels[i]);

    const int32_t* ch = v->channels; // AIL, ELE, THR, RUD, ...
    const int32_t* ax = v->axes;     // LX, LY, RX, RY
    constexpr StickGeometry left = {170, 350, 105}, right = {430, 350, 105};
    if (v->axes_valid) {
        draw_stick(c, left, ax[0], ax[1], true, stick);
        draw_stick(c, right, ax[2], ax[3], true, stick);
        draw_stick_labels(c, f, 170, 480, 508, "LX / LY  (raw)", "LX", ax[0], "LY", ax[1]);
        draw_stick_labels(c, f, 430, 480, 508, "RX / RY  (raw)", "RX", ax[2], "RY", ax[3]);
    } else {
        // Throttle up moves the dot up; elevator is drawn as it comes, positive down.
        draw_stick(c, left, ch[3], ch[2], true, stick);
        draw_stick(c, right, ch[0], ch[1], false, stick);
        draw_stick_labels(c, f, 170, 480, 508, "THR / RUD", "THR", ch[2], "RUD", ch[3]);
        draw_stick_labels(c, f, 430, 480, 508, "AIL / ELE", "AIL", ch[0], "ELE", ch[1]);
        if (v->link_state == LinkState::Receiving)
            draw_text_centered(c, f, "raw axes: shared input only", 300, 612, 1, COLOR_GREY);
    }

    char line[SCREEN_LINE_BYTES];
    screen_buttons_line(line, v->buttons_held, v->taps);
    draw_text(c, f, line, CONTENT_X, 576, 1, COLOR_WHITE);
}

} // namespace

void draw_monitor_view(Canvas* c, const BitmapFont* f, const ViewState* v) {
    uint32_t stick = v->link_state == LinkState::Receiving ? COLOR_PINK : COLOR_GREY;
    if (v->profile == Profile::Gamepad)
        draw_gamepad_layout(c, f, v, stick);
    else
        draw_rc_layout(c, f, v, stick);

    const char* hint = v->link_state == LinkState::Lost ? "profile retained - safe values shown"
                       : v->link_state == LinkState::Waiting
                           ? "start Tandera or the legacy RC stream"
                           : nullptr;
    if (hint) draw_text(c, f, hint, CONTENT_X, 612, 1, COLOR_SKY);
}

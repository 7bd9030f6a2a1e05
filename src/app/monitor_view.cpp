#include "app/monitor_view.h"

#include "app/screen_layout.h"
#include "app/screen_text.h"

namespace {

// Ring, cross-hairs, then the dot, so the dot covers the cross-hairs.
void draw_stick(Canvas* c, StickPlace g, int32_t h, int32_t v, bool v_inverted, uint32_t color) {
    canvas_ring(c, g.x, g.y, g.r, color);
    canvas_fill_rect(c, g.x - g.r, g.y, 2 * g.r, 1, COLOR_GREY);
    canvas_fill_rect(c, g.x, g.y - g.r, 1, 2 * g.r, COLOR_GREY);
    canvas_disc(c, g.x + screen_stick_offset(h, g.r, false),
                g.y + screen_stick_offset(v, g.r, v_inverted), STICK_DOT_R, color);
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
    canvas_fill_rect(c, x, y, BUTTON_W, BUTTON_H, held ? COLOR_GREEN : COLOR_WELL);
    if (!held) {
        canvas_fill_rect(c, x, y, BUTTON_W, 1, COLOR_GREY);
        canvas_fill_rect(c, x, y + BUTTON_H - 1, BUTTON_W, 1, COLOR_GREY);
        canvas_fill_rect(c, x, y, 1, BUTTON_H, COLOR_GREY);
        canvas_fill_rect(c, x + BUTTON_W - 1, y, 1, BUTTON_H, COLOR_GREY);
    }
    const int mid = x + BUTTON_W / 2;
    draw_text_centered(c, f, name, mid, y + BUTTON_NAME_DY, 1, held ? COLOR_DARK_GREEN : COLOR_SKY);
    char count[SCREEN_COUNT_BYTES];
    screen_count_text(count, taps);
    uint32_t count_color = taps == 0 ? COLOR_GREY : held ? COLOR_DARK_GREEN : COLOR_WHITE;
    draw_text_centered(c, f, count, mid, y + BUTTON_COUNT_DY, 2, count_color);
}

void draw_gamepad_layout(Canvas* c, const BitmapFont* f, const ViewState* v, uint32_t stick) {
    const int32_t* ax = v->axes; // LX, LY, RX, RY
    constexpr StickPlace l = GAMEPAD_STICK_L, r = GAMEPAD_STICK_R;
    draw_stick(c, l, ax[0], ax[1], true, stick);
    draw_stick(c, r, ax[2], ax[3], true, stick);
    draw_stick_labels(c, f, l.x, GAMEPAD_CAPTION_Y, GAMEPAD_VALUES_Y, "L  (LX/LY)", "LX", ax[0],
                      "LY", ax[1]);
    draw_stick_labels(c, f, r.x, GAMEPAD_CAPTION_Y, GAMEPAD_VALUES_Y, "R  (RX/RY)", "RX", ax[2],
                      "RY", ax[3]);

    draw_text(c, f, "BUTTONS  held / cumulative taps", BUTTONS_X, BODY_TOP, 1, COLOR_PINK);
    for (int n = 0; n < BUTTON_COUNT; ++n) {
        draw_button_cell(c, f, BUTTONS_X + BUTTON_STEP_X * (n % BUTTON_COLUMNS),
                         BUTTONS_TOP + BUTTON_STEP_Y * (n / BUTTON_COLUMNS), BUTTON_NAMES[n],
                         (v->buttons_held >> n) & 1u, v->taps[n]);
    }
}

void draw_channel_row(Canvas* c, const BitmapFont* f, int i, int32_t v) {
    const int b = CHANNELS_TOP + CHANNEL_STEP * i;
    draw_text(c, f, CHANNEL_NAMES[i], CHANNELS_X, b + CHANNEL_TEXT_DY, 2, COLOR_SKY);
    canvas_fill_rect(c, CHANNEL_WELL_X, b, CHANNEL_WELL_W, CHANNEL_BAR_H, COLOR_WELL);
    canvas_fill_rect(c, CHANNEL_CENTRE_X, b, CHANNEL_CENTRE_W, CHANNEL_BAR_H, COLOR_GREY);
    int32_t len = screen_bar_len(v);
    // A negative bar ends just left of the centre line's first column, so full scale reaches
    // one pixel beyond the track.
    if (len != 0)
        canvas_fill_rect(c, v >= 0 ? CHANNEL_CENTRE_X : CHANNEL_CENTRE_X - len, b, len,
                         CHANNEL_BAR_H, COLOR_PINK);
    char text[SCREEN_VALUE_BYTES];
    screen_channel_text(text, v);
    draw_text(c, f, text, RIGHT_EDGE - text_width(f, text, 2), b + CHANNEL_TEXT_DY, 2, COLOR_WHITE);
}

void draw_rc_layout(Canvas* c, const BitmapFont* f, const ViewState* v, uint32_t stick) {
    draw_text(c, f, "CHANNELS  -1.00 .. +1.00   1000 .. 2000 us", CHANNELS_X, BODY_TOP, 1,
              COLOR_PINK);
    for (int i = 0; i < CHANNEL_COUNT; ++i) draw_channel_row(c, f, i, v->channels[i]);

    const int32_t* ch = v->channels; // AIL, ELE, THR, RUD, ...
    const int32_t* ax = v->axes;     // LX, LY, RX, RY
    constexpr StickPlace left = RC_STICK_L, right = RC_STICK_R;
    if (v->axes_valid) {
        draw_stick(c, left, ax[0], ax[1], true, stick);
        draw_stick(c, right, ax[2], ax[3], true, stick);
        draw_stick_labels(c, f, left.x, RC_CAPTION_Y, RC_VALUES_Y, "LX / LY  (raw)", "LX", ax[0],
                          "LY", ax[1]);
        draw_stick_labels(c, f, right.x, RC_CAPTION_Y, RC_VALUES_Y, "RX / RY  (raw)", "RX", ax[2],
                          "RY", ax[3]);
    } else {
        // Throttle up moves the dot up; elevator is drawn as it comes, positive down.
        draw_stick(c, left, ch[3], ch[2], true, stick);
        draw_stick(c, right, ch[0], ch[1], false, stick);
        draw_stick_labels(c, f, left.x, RC_CAPTION_Y, RC_VALUES_Y, "THR / RUD", "THR", ch[2], "RUD",
                          ch[3]);
        draw_stick_labels(c, f, right.x, RC_CAPTION_Y, RC_VALUES_Y, "AIL / ELE", "AIL", ch[0],
                          "ELE", ch[1]);
        if (v->link_state == LinkState::Receiving)
            draw_text_centered(c, f, "raw axes: shared input only", RC_NOTE_X, HINT_Y, 1,
                               COLOR_GREY);
    }

    char line[SCREEN_LINE_BYTES];
    screen_buttons_line(line, v->buttons_held, v->taps);
    draw_text(c, f, line, CONTENT_X, BUTTONS_LINE_Y, 1, COLOR_WHITE);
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
    if (hint) draw_text(c, f, hint, CONTENT_X, HINT_Y, 1, COLOR_SKY);
}

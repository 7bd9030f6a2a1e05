#pragma once
// The screens' palette and layout, in logical pixels of the 1280x720 page. A leaf: the views,
// the frame around them and the tools that draw like them all read it, and it reads nothing.
#include <cstdint>

// The palette of every screen (opaque ARGB8888).
constexpr uint32_t COLOR_BG = 0xFF1A2230;
constexpr uint32_t COLOR_CYAN = 0xFF00DAE8;
constexpr uint32_t COLOR_WHITE = 0xFFFFFFFF;
constexpr uint32_t COLOR_GREY = 0xFF8898A8;
constexpr uint32_t COLOR_GREEN = 0xFF2BD97C;
constexpr uint32_t COLOR_RED = 0xFFFF5A5A;
constexpr uint32_t COLOR_PINK = 0xFFFF47A5;
constexpr uint32_t COLOR_WELL = 0xFF141C28;
constexpr uint32_t COLOR_DARK_GREEN = 0xFF08240F;
constexpr uint32_t COLOR_SKY = 0xFF9AC8F8;
constexpr uint32_t COLOR_AMBER = 0xFFFFB347;

// The border: four lines BORDER_THICK wide along the inside of the BORDER_W x BORDER_H
// rectangle at (BORDER_X, BORDER_Y).
constexpr int BORDER_X = 16;
constexpr int BORDER_Y = 12;
constexpr int BORDER_W = 1248;
constexpr int BORDER_H = 696;
constexpr int BORDER_THICK = 4;

// Texts start at CONTENT_X; right-aligned texts end at RIGHT_EDGE, like the separators.
constexpr int CONTENT_X = 44;
constexpr int RIGHT_EDGE = 1236;
constexpr int SEPARATOR_W = RIGHT_EDGE - CONTENT_X;
constexpr int SEPARATOR_H = 2;

// The header: title and version line, the banner, then its separator.
constexpr int TITLE_Y = 30;
constexpr int VERSION_Y = 46;
constexpr int BANNER_Y = 80;
constexpr int HEADER_SEPARATOR_Y = 140;
// The body of either view begins here.
constexpr int BODY_TOP = 156;
// The footer: its separator, then the web address and the key hint on one line.
constexpr int FOOTER_SEPARATOR_Y = 664;
constexpr int FOOTER_Y = 674;

// The diagnostics' lines, one below the other from BODY_TOP.
constexpr int DIAG_LINE_STEP = 26;

// --- the monitor view's body ---

// A stick: a ring of radius r about (x, y) with its cross-hairs, and a dot of STICK_DOT_R that
// may stand out of the ring by as much.
struct StickPlace {
    int x, y, r;
};
constexpr int STICK_DOT_R = 24;
// The gamepad's two sticks, their captions and their values under them.
constexpr StickPlace GAMEPAD_STICK_L = {200, 340, 120};
constexpr StickPlace GAMEPAD_STICK_R = {450, 340, 120};
constexpr int GAMEPAD_CAPTION_Y = 490;
constexpr int GAMEPAD_VALUES_Y = 514;
// The RC view's two sticks, their captions and values; the note that raw axes come only over the
// shared input is centred on RC_NOTE_X, on the hint's line.
constexpr StickPlace RC_STICK_L = {170, 350, 105};
constexpr StickPlace RC_STICK_R = {430, 350, 105};
constexpr int RC_CAPTION_Y = 480;
constexpr int RC_VALUES_Y = 508;
constexpr int RC_NOTE_X = 300;

// The gamepad's buttons: a title at BODY_TOP, then a grid of BUTTON_COLUMNS cells of BUTTON_W x
// BUTTON_H, BUTTON_STEP_X and BUTTON_STEP_Y apart, from (BUTTONS_X, BUTTONS_TOP); in each cell the
// name BUTTON_NAME_DY and the taps BUTTON_COUNT_DY below its top, centred.
constexpr int BUTTONS_X = 620;
constexpr int BUTTONS_TOP = 180;
constexpr int BUTTON_COLUMNS = 4;
constexpr int BUTTON_STEP_X = 150;
constexpr int BUTTON_STEP_Y = 110;
constexpr int BUTTON_W = 142;
constexpr int BUTTON_H = 96;
constexpr int BUTTON_NAME_DY = 10;
constexpr int BUTTON_COUNT_DY = 32;

// The RC channels: a title at BODY_TOP, then one row per channel, CHANNEL_STEP apart from
// CHANNELS_TOP: the name at CHANNELS_X, a well CHANNEL_WELL_W wide from CHANNEL_WELL_X with a
// centre line CHANNEL_CENTRE_W wide at CHANNEL_CENTRE_X, the bar CHANNEL_BAR_H high growing from
// it, and the value right-aligned at RIGHT_EDGE. The texts stand CHANNEL_TEXT_DY above the bar.
constexpr int CHANNELS_X = 600;
constexpr int CHANNELS_TOP = 190;
constexpr int CHANNEL_STEP = 57;
constexpr int CHANNEL_TEXT_DY = -4;
constexpr int CHANNEL_WELL_X = 700;
constexpr int CHANNEL_WELL_W = 150;
constexpr int CHANNEL_CENTRE_X = 774;
constexpr int CHANNEL_CENTRE_W = 2;
constexpr int CHANNEL_BAR_H = 20;

// Below both: the buttons line, then the hint.
constexpr int BUTTONS_LINE_Y = 576;
constexpr int HINT_Y = 612;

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

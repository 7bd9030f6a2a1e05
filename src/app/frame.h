#pragma once
#include "app/diagnostics_view.h"
#include "display/canvas.h"
#include "display/font.h"
#include "link/arbitration.h"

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

// Right-aligned texts end here, like the separators.
constexpr int RIGHT_EDGE = 1236;

// The product's web address shown in the footer, fixed when the program is built.
extern const char FRAME_WEB_ADDRESS[];

// Composes one whole frame into the page attached to the canvas: chrome, then the diagnostics
// view when diag_view is set, else the monitor view.
void render_frame(Canvas* c, const BitmapFont* f, const ViewState* view, bool diag_view,
                  const DiagSources& diag);

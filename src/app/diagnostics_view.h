#pragma once
#include "app/loop_state.h"
#include "app/screen_text.h"
#include "display/canvas.h"
#include "display/font.h"
#include "display/framebuffer.h"
#include "link/arbitration.h"
#include "link/rclink.h"
#include "link/shared_input.h"

#include <cstdint>

// One status line of the diagnostics page, formatted and placed but not yet drawn.
struct DiagLine {
    int32_t y;
    uint32_t color;
    char text[SCREEN_LINE_BYTES];
};

// The bridge line and the shared-socket note never appear together, so 16 lines at most.
constexpr int DIAG_MAX_LINES = 16;

struct DiagPage {
    int count = 0;
    DiagLine lines[DIAG_MAX_LINES];
};

// What the diagnostics report besides the arbitrated input, each record as its module keeps it.
struct DiagSources {
    const SharedInputState* shared;
    const LegacyLinkState* legacy;
    const FramePages* pages;
    const RenderStats* stats;
};

// Formats every line that the current state calls for, in drawing order, with its position
// and colour.
void diag_compose(DiagPage* page, const ViewState* view, const DiagSources& from);

// The body of the frame while the diagnostics are shown.
void draw_diagnostics_view(Canvas* c, const BitmapFont* f, const ViewState* view,
                           const DiagSources& from);

#pragma once
#include "app/diagnostics_view.h"
#include "display/canvas.h"
#include "display/font.h"
#include "link/arbitration.h"

// The product's web address shown in the footer, fixed when the program is built.
extern const char FRAME_WEB_ADDRESS[];

// Composes one whole frame into the page attached to the canvas: chrome, then the diagnostics
// view when diag_view is set, else the monitor view. The footer shows web_address: the build's
// (FRAME_WEB_ADDRESS) in the program, so that a test can draw the screens of any build with the
// address its references were made with.
void render_frame(Canvas* c, const BitmapFont* f, const ViewState* view, bool diag_view,
                  const DiagSources& diag, const char* web_address);
// The same frame drawn element by element in order over the cleared page, pixels drawn over
// stored again: the plain form the tests hold render_frame to.
void render_frame_in_order(Canvas* c, const BitmapFont* f, const ViewState* view, bool diag_view,
                           const DiagSources& diag, const char* web_address);

#pragma once
#include "display/canvas.h"
#include "display/font.h"
#include "link/arbitration.h"

// The body of the frame while the monitor is shown: the gamepad layout (sticks and the button
// grid) for profile 2, the RC layout (channel bars, sticks, buttons line) otherwise.
void draw_monitor_view(Canvas* c, const BitmapFont* f, const ViewState* view);

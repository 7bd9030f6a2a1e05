#include "app/frame.h"

void render_frame(Canvas* c, const BitmapFont*, const ViewState*) {
    canvas_clear(c, COLOR_BG);
    canvas_fill_rect(c, 16, 12, 1248, 4, COLOR_CYAN);
    canvas_fill_rect(c, 1260, 12, 4, 696, COLOR_CYAN);
    canvas_fill_rect(c, 16, 704, 1248, 4, COLOR_CYAN);
    canvas_fill_rect(c, 16, 12, 4, 696, COLOR_CYAN);
}

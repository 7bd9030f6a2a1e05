#include "display/canvas.h"

Canvas main_canvas;
void canvas_clear(Canvas*, uint32_t) {}
void canvas_fill_rect(Canvas*, int, int, int, int, uint32_t) {}
void canvas_ring(Canvas*, int, int, int, uint32_t) {}
void canvas_disc(Canvas*, int, int, int, uint32_t) {}

#include "display/framebuffer.h"

FramePages frame_pages;
int fb_take_over() { return -1; }
bool fb_layout_ok(const fb_fix_screeninfo&, const fb_var_screeninfo&) { return false; }
void fb_report_layout(const fb_fix_screeninfo&, const fb_var_screeninfo&, bool) {}
void fb_begin_frame() {}
void fb_flip() {}
void fb_restore_gui() {}

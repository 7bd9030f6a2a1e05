#pragma once
#include "display/canvas.h"

#include <cstdint>
#include <linux/fb.h>

// Pages of the goggles' framebuffer. The goggles' own page sits at yoffset 0 and is never
// written; frames are drawn at line 1080 (and 2160 in dual mode) and panned into view.
constexpr int FB_PAGE_LINES = 1080;
constexpr int FB_GUI_PAGE = 0;
constexpr uint32_t FB_LINE_LENGTH = 7680;
constexpr uint32_t FB_TWO_PAGE_BYTES = 16588800;   // 2160 lines of 7680 bytes
constexpr uint32_t FB_THREE_PAGE_BYTES = 24883200; // 3240 lines of 7680 bytes
constexpr uint32_t FB_UNLOCKED_YRES_VIRTUAL = 3240;
constexpr int FB_PAN_GIVE_UP = 50;

struct FramePages {
    int fd = -1; // set only once the memory is mapped
    int width = 1280;
    int height = 720;
    double scale = 1.0;
    bool single_page = false;
    bool dual = false;
    fb_var_screeninfo saved_var = {};
    volatile bool panned = false; // read by the stop-signal handler; only goes false -> true
    uint8_t* mem = nullptr;
    uint32_t line_length = 0;
    int start_yoffset = 0;
    int back_y = 1080;
    int pan_failures = 0;
};

// What became of a frame pan.
enum class FbFlip {
    Shown,  // the page is on screen (in single mode after the first pan: drawn in place)
    Failed, // refused; the same page is drawn and offered again next frame
    GiveUp, // the FB_PAN_GIVE_UP-th refusal in a row, reported: the program must end
};

// 0 on success, with the pages and the canvas set up; -1 after printing the reason and closing
// the device.
int fb_take_over(FramePages* fp, Canvas* c);
bool fb_layout_ok(const fb_fix_screeninfo& fix, const fb_var_screeninfo& var);
void fb_report_layout(const fb_fix_screeninfo& fix, const fb_var_screeninfo& var, bool dual_mode);
// Points the canvas at the page the next frame is drawn into.
void fb_begin_frame(const FramePages* fp, Canvas* c);
// Pans the page just drawn into view.
FbFlip fb_flip(FramePages* fp);
// Pans back to the goggles' page if a frame pan ever succeeded. Safe in the stop-signal handler:
// reads only fd, panned and saved_var.
void fb_restore_gui(const FramePages* fp);

#pragma once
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

extern FramePages frame_pages;

// 0 on success; -1 after printing the reason and closing the device.
int fb_take_over();
bool fb_layout_ok(const fb_fix_screeninfo& fix, const fb_var_screeninfo& var);
void fb_report_layout(const fb_fix_screeninfo& fix, const fb_var_screeninfo& var, bool dual_mode);
void fb_begin_frame();
void fb_flip();
void fb_restore_gui();

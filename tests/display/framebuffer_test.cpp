/*
 * Checks the take-over, page flipping and hand-back of the framebuffer against an emulated fb0
 * device owned by the fixture. Tables of lambdas alter the emulator's configuration, and the tests
 * then compare return values, exact printed text and the emulator's counters. The goggles must be
 * configured before the take-over, which reads that configuration, and frames are drawn by begin,
 * clear and flip in that order. Memory is counted in lines of 7680 bytes and pages of 1080 lines,
 * so two pages take 16588800 bytes and three take 24883200.
 */
#include "display/canvas.h"
#include "display/framebuffer.h"
#include "emu/emu.h"
#include "fb_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Fixed middle part of the refusal text, compared byte for byte. The stride follows from 1920
// pixels of 4 bytes, 7680 in all, and it is demanded for 1280x720 as well.
constexpr char NEED[] = " (need arfb, 1280x720 or 1920x1080, stride=7680, yvirt>=2160, ARGB8888)\n";

// Rebuilds the whole expected report from its two variable parts. The capacity is 16588800 when
// the layout is refused before the unlock and 24883200 when it is refused after it.
std::string layout_report(const char* values, unsigned capacity) {
    return std::string("unsupported fb0 layout: ") + values + NEED +
           "(capacity for this mode needs smem >= " + std::to_string(capacity) + " bytes)\n";
}

// Values of the untouched emulator. They also serve the refusals whose altered field the report
// does not print, such as the type, vmode, channel order or alpha length.
constexpr char DEFAULT_VALUES[] =
    "id=arfb 1920x1080 virt=1920x2160 bpp=32 stride=7680 smem=24883200";

// Holds the records under test beside the emulated device. A test changes goggles->fb first, then
// takes over, then draws; goggles->fb_model.stats tells what the device was asked to do.
struct FbTest : ::testing::Test {
    FramePages pages;
    Canvas canvas;

    // An optional lets one test rebuild the emulator in place: emplace destroys the old object
    // before it constructs the new one, so two of them never exist at once.
    std::optional<EmuGoggles> goggles{std::in_place};
    // Goggles and records as at start, for the next case of a table.
    void fresh() {
        goggles.emplace();
        // Back to default values, so that a case expecting fd -1 or null pixels cannot pass or
        // fail on what the previous case left.
        pages = {};
        canvas = {};
    }
    // Takes the framebuffer over and expects it to work, returning what was printed.
    std::string take_over_ok() {
        std::string err;
        // EXPECT rather than ASSERT, because a gtest ASSERT needs a function returning void. A
        // failed take-over is therefore recorded and the caller runs on.
        EXPECT_EQ(fb_take_over_captured(&pages, &canvas, &err), 0) << err;
        return err;
    }
    // One frame as the loop draws it: page cleared to colour, then flipped.
    FbFlip frame(uint32_t color) {
        // Must come before the clear: the canvas has no pixels until this call points it at the
        // back page, and it has to be pointed anew after a flip has changed that page.
        fb_begin_frame(&pages, &canvas);
        canvas_clear(&canvas, color);
        return fb_flip(&pages);
    }
    // A frame whose drawing does not matter to the test.
    FbFlip blank_frame() {
        fb_begin_frame(&pages, &canvas);
        return fb_flip(&pages);
    }
};

// --- layout ---

using Mutate = void (*)(fb_fix_screeninfo&, fb_var_screeninfo&);

// One way to spoil a good layout. The lambda changes just what the case is about, so the refusal
// can be put down to that field.
struct RefusedLayout {
    const char* what;
    Mutate mutate;
    const char* values;  // the report's values for this layout
    bool faulty = false; // a layout only a faulty driver reports
};

const RefusedLayout REFUSED_LAYOUTS[] = {
    {"id with more after arfb", [](auto& f, auto&) { std::strcpy(f.id, "arfb2"); },
     "id=arfb2 1920x1080 virt=1920x2160 bpp=32 stride=7680 smem=24883200"},
    {"id shorter than arfb", [](auto& f, auto&) { std::strcpy(f.id, "arf"); },
     "id=arf 1920x1080 virt=1920x2160 bpp=32 stride=7680 smem=24883200"},
    {"id of 16 bytes without terminator",
     [](auto& f, auto&) { std::memcpy(f.id, "arfbarfbarfbarfb", 16); },
     "id=arfbarfbarfbarfb 1920x1080 virt=1920x2160 bpp=32 stride=7680 smem=24883200"},
    {"width of one size, height of the other", [](auto&, auto& v) { v.yres = 720; },
     "id=arfb 1920x720 virt=1920x2160 bpp=32 stride=7680 smem=24883200"},
    {"another resolution",
     [](auto&, auto& v) { v.xres = 1024, v.yres = 768, v.xres_virtual = 1024; },
     "id=arfb 1024x768 virt=1024x2160 bpp=32 stride=7680 smem=24883200"},
    {"planar type", [](auto& f, auto&) { f.type = FB_TYPE_PLANES; }, DEFAULT_VALUES},
    {"16 bits per pixel", [](auto&, auto& v) { v.bits_per_pixel = 16; },
     "id=arfb 1920x1080 virt=1920x2160 bpp=16 stride=7680 smem=24883200"},
    {"panned sideways",
     [](auto&, auto& v) { v.xres = 1280, v.yres = 720, v.xres_virtual = 1920, v.xoffset = 8; },
     "id=arfb 1280x720 virt=1920x2160 bpp=32 stride=7680 smem=24883200"},
    {"ywrap panning", [](auto&, auto& v) { v.vmode = FB_VMODE_YWRAP; }, DEFAULT_VALUES},
    // Only a faulty driver reports the next three: a 7680-byte line holds 1920 pixels, and a
    // virtual screen is never narrower than the display.
    {"virtual width above 1920", [](auto&, auto& v) { v.xres_virtual = 2048; },
     "id=arfb 1920x1080 virt=2048x2160 bpp=32 stride=7680 smem=24883200", true},
    {"virtual width below the width", [](auto&, auto& v) { v.xres_virtual = 1280; },
     "id=arfb 1920x1080 virt=1280x2160 bpp=32 stride=7680 smem=24883200", true},
    {"virtual width below the width at 1280x720",
     [](auto&, auto& v) { v.xres = 1280, v.yres = 720, v.xres_virtual = 1200; },
     "id=arfb 1280x720 virt=1200x2160 bpp=32 stride=7680 smem=24883200", true},
    {"virtual height one line short of two pages", [](auto&, auto& v) { v.yres_virtual = 2159; },
     "id=arfb 1920x1080 virt=1920x2159 bpp=32 stride=7680 smem=24883200"},
    {"line length other than 7680 (padded)", [](auto& f, auto&) { f.line_length = 7936; },
     "id=arfb 1920x1080 virt=1920x2160 bpp=32 stride=7936 smem=24883200"},
    {"BGR channel order", [](auto&, auto& v) { v.red.offset = 0, v.blue.offset = 16; },
     DEFAULT_VALUES},
    {"green bit order reversed", [](auto&, auto& v) { v.green.msb_right = 1; }, DEFAULT_VALUES},
    {"no alpha channel", [](auto&, auto& v) { v.transp.length = 0; }, DEFAULT_VALUES},
};

// Asks the layout check directly, then goes through the whole take-over with the same values. The
// refusal has to come before any request that changes the device, hence the zero unlocks and pans.
TEST_F(FbTest, EachRefusedLayoutFieldIsReportedAndNothingIsWritten) {
    for (const RefusedLayout& t : REFUSED_LAYOUTS) {
        SCOPED_TRACE(t.what);
        // The mutations write into the emulator itself, so without a rebuild they would pile up
        // from case to case.
        fresh();
        t.mutate(goggles->fb.fix, goggles->fb.var);
        goggles->fb.faulty = t.faulty;
        EXPECT_FALSE(fb_layout_ok(goggles->fb.fix, goggles->fb.var));

        std::string err;
        EXPECT_EQ(fb_take_over_captured(&pages, &canvas, &err), -1);
        // No page mode has been chosen yet, so the capacity named is that of two pages.
        EXPECT_EQ(err, layout_report(t.values, 16588800));
        EXPECT_EQ(goggles->fb_model.stats.open_descriptors, 0);
        EXPECT_EQ(goggles->fb_model.stats.unlock_requests, 0);
        // Adding the two counters checks both at once: the sum is zero only if neither a pan to 0
        // nor a frame pan went through.
        EXPECT_EQ(goggles->fb_model.stats.pans_to_zero + goggles->fb_model.stats.frame_pans_ok, 0);
        EXPECT_EQ(pages.fd, -1);
    }
}

// Variations that must not be refused: either size, a virtual width equal to the display or to the
// full 1920, a third page of lines, interlaced mode, and bytes behind the id's terminator.
TEST_F(FbTest, AcceptedLayouts) {
    const Mutate accepted[] = {
        [](auto&, auto&) {},
        [](auto&, auto& v) { v.xres = 1280, v.yres = 720; },
        [](auto&, auto& v) { v.xres = 1280, v.yres = 720, v.xres_virtual = 1280; },
        [](auto&, auto& v) { v.yres_virtual = 3240; },
        [](auto&, auto& v) { v.vmode = FB_VMODE_INTERLACED; },
        // The id ends at its terminator; what the driver left behind it does not count.
        [](auto& f, auto&) { std::memcpy(f.id, "arfb\0junk", 9); },
    };
    for (Mutate m : accepted) {
        // Each mutation works on copies, so the emulator keeps its starting layout and the cases
        // need no fresh().
        fb_fix_screeninfo fix = goggles->fb.fix;
        fb_var_screeninfo var = goggles->fb.var;
        m(fix, var);
        EXPECT_TRUE(fb_layout_ok(fix, var)) << var.xres << "x" << var.yres;
    }
}

// --- take-over refusals ---

struct RefusedTakeOver {
    // The refusals are listed roughly in the order the take-over meets them. unlock_requests marks
    // the stage reached: 0 when it stopped before asking for three pages, 1 when it stopped
    // afterwards.
    const char* what;
    void (*setup)(EmuFbConfig& fb);
    std::string err;
    int unlock_requests;
};

// The number in fail_var_read and fail_fix_read picks the read that fails: 1 is the first, 2 the
// one repeated after the unlock, which prints "ioctl re-get" instead of "ioctl". One byte under
// 16588800 is already too little memory.
const RefusedTakeOver REFUSED_TAKE_OVERS[] = {
    {"no device", [](EmuFbConfig& fb) { fb.present = false; }, "fb0: No such file or directory\n",
     0},
    {"first var read fails", [](EmuFbConfig& fb) { fb.fail_var_read = 1; },
     "ioctl: Input/output error\n", 0},
    {"first fix read fails", [](EmuFbConfig& fb) { fb.fail_fix_read = 1; },
     "ioctl: Input/output error\n", 0},
    {"display at an odd offset", [](EmuFbConfig& fb) { fb.var.yoffset = 540; },
     "refusing: unknown pan offset (yoffset=540; allowed: 0/1080/2160)\n", 0},
    // A sound driver's two virtual pages need two pages of memory: only a faulty one says this.
    {"memory one byte short of two pages",
     [](EmuFbConfig& fb) { fb.fix.smem_len = 16588799, fb.faulty = true; },
     "refusing: fb0 too small for a 1080-line page (smem=16588799 < 16588800)\n", 0},
    {"fix re-read fails", [](EmuFbConfig& fb) { fb.fail_fix_read = 2; },
     "ioctl re-get: Input/output error\n", 1},
    {"var re-read fails", [](EmuFbConfig& fb) { fb.fail_var_read = 2; },
     "ioctl re-get: Input/output error\n", 1},
    {"unlock accepted but two pages reported",
     [](EmuFbConfig& fb) { fb.unlock_yres_virtual = 2160; },
     layout_report(DEFAULT_VALUES, 24883200) +
         "post-unlock layout unusable — refusing without writing\n",
     1},
    {"unlock accepted but more than three pages reported",
     [](EmuFbConfig& fb) { fb.unlock_yres_virtual = 4320, fb.fix.smem_len = 4320 * 7680; },
     layout_report("id=arfb 1920x1080 virt=1920x4320 bpp=32 stride=7680 smem=33177600", 24883200) +
         "post-unlock layout unusable — refusing without writing\n",
     1},
    {"memory shrinks with the unlock (a faulty driver)",
     [](EmuFbConfig& fb) { fb.smem_after_unlock = 20000000, fb.faulty = true; },
     layout_report("id=arfb 1920x1080 virt=1920x3240 bpp=32 stride=7680 smem=20000000", 24883200) +
         "post-unlock layout unusable — refusing without writing\n",
     1},
    {"odd offset after the unlock", [](EmuFbConfig& fb) { fb.yoffset_after_unlock = 100; },
     "refusing: unknown pan offset after unlock (yoffset=100)\n", 1},
    {"mapping fails", [](EmuFbConfig& fb) { fb.fail_mmap = true; },
     "mmap: Cannot allocate memory\n", 1},
    {"single mode cannot move the goggles' page off 1080",
     [](EmuFbConfig& fb) {
         // Two pages of memory force single mode, which draws at 1080, just where the goggles' own
         // page is showing. With the pan to 0 refused, drawing would overwrite the visible page,
         // so the take-over has to give up.
         fb.fix.smem_len = 16588800, fb.var.yoffset = 1080, fb.fail_zero_pans = 1;
     },
     "fb0 backing < 3240 lines — single page @1080, FBIOPUT skipped, page @2160 never written\n"
     "refusing: cannot move GUI off @1080 in single-page mode (PAN0 errno=22)\n",
     0},
};

// Whatever the stage of the refusal, the outcome must be the same: descriptor closed, records
// still empty, no frame pan even tried, and the goggles' page unharmed.
TEST_F(FbTest, EachTakeOverRefusalPrintsItsReasonAndClosesTheDevice) {
    for (const RefusedTakeOver& t : REFUSED_TAKE_OVERS) {
        SCOPED_TRACE(t.what);
        fresh();
        t.setup(goggles->fb);
        std::string err;
        EXPECT_EQ(fb_take_over_captured(&pages, &canvas, &err), -1);
        // The whole text is compared, so an extra or missing line fails the case too.
        EXPECT_EQ(err, t.err);
        EXPECT_EQ(goggles->fb_model.stats.open_descriptors, 0);
        EXPECT_EQ(goggles->fb_model.stats.unlock_requests, t.unlock_requests);
        EXPECT_EQ(goggles->fb_model.stats.frame_pans_ok + goggles->fb_model.stats.frame_pans_failed,
                  0);
        EXPECT_EQ(pages.fd, -1);
        EXPECT_EQ(canvas.pixels, nullptr);
        EXPECT_TRUE(emu_fb_gui_page_intact(goggles->fb_model));
    }
}

// --- take-over ---

struct GoodTakeOver {
    const char* what;
    void (*setup)(EmuFbConfig& fb);
    bool dual;
    // The offset as found after the unlock, not before: when the driver moves the display from 0
    // to 1080 while unlocking, 1080 is expected here.
    int start_yoffset;
    // Dual mode starts on whichever of 1080 and 2160 is not on screen, so 1080 gives 2160, while 0
    // and 2160 give 1080. Single mode has only 1080.
    int first_back;
    int shown_after; // the page on screen once the take-over is done
    std::string err;
};

// Printed when memory is short of three pages, in which case no unlock is requested. These strings
// must stand above GOOD_TAKE_OVERS: objects of one source file are initialised in order, and the
// table's own initialisers join them.
const std::string SINGLE_NOTE =
    "fb0 backing < 3240 lines — single page @1080, FBIOPUT skipped, page @2160 never written\n";
// Printed when the memory would do but the driver turns the unlock down; 22 is EINVAL on Linux.
const std::string REFUSED_NOTE = "FBIOPUT yvirt=3240 failed errno=22 — SAFE FALLBACK: single page "
                                 "@1080, page @2160 never written\n";
// Expected only in single mode with the goggles at 1080. These are the cases where shown_after
// differs from start_yoffset, 0 against 1080.
const std::string GUI_MOVED = "single mode: GUI panned to 0 before drawing @1080\n";

// Covers both sides of the choice: 24883200 bytes with a granted unlock give dual mode, while
// 24883199 bytes or a refused unlock give single mode.
const GoodTakeOver GOOD_TAKE_OVERS[] = {
    {"three pages, goggles at 0", [](EmuFbConfig&) {}, true, 0, 1080, 0,
     "fb0: 1920x1080 scale=1.5 mode=dual @1080/@2160 start_yoff=0 first_back=1080 stride=7680 "
     "smem=24883200\n"},
    {"three pages, goggles at 1080", [](EmuFbConfig& fb) { fb.var.yoffset = 1080; }, true, 1080,
     2160, 1080,
     "fb0: 1920x1080 scale=1.5 mode=dual @1080/@2160 start_yoff=1080 first_back=2160 stride=7680 "
     "smem=24883200\n"},
    // Only a virtual screen of three pages can show the page at 2160.
    {"three pages, already unlocked, goggles at 2160",
     [](EmuFbConfig& fb) { fb.var.yres_virtual = 3240, fb.var.yoffset = 2160; }, true, 2160, 1080,
     2160,
     "fb0: 1920x1080 scale=1.5 mode=dual @1080/@2160 start_yoff=2160 first_back=1080 stride=7680 "
     "smem=24883200\n"},
    // Already unlocked: the unlock is asked for all the same, and granted.
    {"three pages, already unlocked, goggles at 0",
     [](EmuFbConfig& fb) { fb.var.yres_virtual = 3240; }, true, 0, 1080, 0,
     "fb0: 1920x1080 scale=1.5 mode=dual @1080/@2160 start_yoff=0 first_back=1080 stride=7680 "
     "smem=24883200\n"},
    {"the driver moves the display with the unlock",
     [](EmuFbConfig& fb) { fb.yoffset_after_unlock = 1080; }, true, 1080, 2160, 1080,
     "fb0: 1920x1080 scale=1.5 mode=dual @1080/@2160 start_yoff=1080 first_back=2160 stride=7680 "
     "smem=24883200\n"},
    {"1280x720", [](EmuFbConfig& fb) { emu_fb_set_size(&fb, 1280, 720); }, true, 0, 1080, 0,
     "fb0: 1280x720 scale=1.0 mode=dual @1080/@2160 start_yoff=0 first_back=1080 stride=7680 "
     "smem=24883200\n"},
    {"one byte short of three pages", [](EmuFbConfig& fb) { fb.fix.smem_len = 24883199; }, false, 0,
     1080, 0,
     SINGLE_NOTE + "fb0: 1920x1080 scale=1.5 mode=single @1080 start_yoff=0 first_back=1080 "
                   "stride=7680 smem=24883199\n"},
    {"exactly two pages", [](EmuFbConfig& fb) { fb.fix.smem_len = 16588800; }, false, 0, 1080, 0,
     SINGLE_NOTE + "fb0: 1920x1080 scale=1.5 mode=single @1080 start_yoff=0 first_back=1080 "
                   "stride=7680 smem=16588800\n"},
    {"two pages, goggles at 1080",
     [](EmuFbConfig& fb) { fb.fix.smem_len = 16588800, fb.var.yoffset = 1080; }, false, 1080, 1080,
     0,
     SINGLE_NOTE + GUI_MOVED +
         "fb0: 1920x1080 scale=1.5 mode=single @1080 start_yoff=1080 first_back=1080 "
         "stride=7680 smem=16588800\n"},
    // 720 lines at 2160 fit into 2880 lines of memory, short of three pages.
    {"less than three pages, 1280x720 goggles at 2160",
     [](EmuFbConfig& fb) {
         emu_fb_set_size(&fb, 1280, 720);
         // 2880 lines of 7680 bytes are 22118400 bytes, under the 24883200 needed for dual mode.
         // The goggles' page at 2160 does not overlap the one drawn at 1080, so it may stay on
         // screen and no pan to 0 is expected.
         fb.fix.smem_len = 2880 * 7680, fb.var.yres_virtual = 2880;
         fb.var.yoffset = 2160;
     },
     false, 2160, 1080, 2160,
     SINGLE_NOTE + "fb0: 1280x720 scale=1.0 mode=single @1080 start_yoff=2160 first_back=1080 "
                   "stride=7680 smem=22118400\n"},
    {"unlock refused", [](EmuFbConfig& fb) { fb.refuse_unlock = true; }, false, 0, 1080, 0,
     REFUSED_NOTE + "fb0: 1920x1080 scale=1.5 mode=single @1080 start_yoff=0 first_back=1080 "
                    "stride=7680 smem=24883200\n"},
    // The request equals the layout in force, so the kernel answers it without the driver.
    {"a driver that refuses unlocks, already three pages, goggles at 2160",
     [](EmuFbConfig& fb) {
         fb.refuse_unlock = true, fb.var.yres_virtual = 3240;
         fb.var.yoffset = 2160;
     },
     true, 2160, 1080, 2160,
     "fb0: 1920x1080 scale=1.5 mode=dual @1080/@2160 start_yoff=2160 first_back=1080 stride=7680 "
     "smem=24883200\n"},
    {"unlock refused, goggles at 1080",
     [](EmuFbConfig& fb) { fb.refuse_unlock = true, fb.var.yoffset = 1080; }, false, 1080, 1080, 0,
     REFUSED_NOTE + GUI_MOVED +
         "fb0: 1920x1080 scale=1.5 mode=single @1080 start_yoff=1080 first_back=1080 "
         "stride=7680 smem=24883200\n"},
};

// Compares the printed summary, the page record, the canvas and the device for each starting
// state. Nothing has been drawn yet, so the goggles' page must still be intact.
TEST_F(FbTest, TakeOverChoosesThePageModeAndFirstBackPage) {
    for (const GoodTakeOver& t : GOOD_TAKE_OVERS) {
        SCOPED_TRACE(t.what);
        fresh();
        t.setup(goggles->fb);
        EXPECT_EQ(take_over_ok(), t.err);
        const FramePages& fp = pages;
        EXPECT_EQ(fp.dual, t.dual);
        EXPECT_EQ(fp.single_page, !t.dual);
        EXPECT_EQ(fp.start_yoffset, t.start_yoffset);
        EXPECT_EQ(fp.back_y, t.first_back);
        EXPECT_EQ(goggles->fb_model.stats.yoffset, t.shown_after);
        // Memory alone decides whether the unlock is requested. It is asked for once even when the
        // driver will refuse it or three pages are already in force.
        EXPECT_EQ(goggles->fb_model.stats.unlock_requests,
                  goggles->fb.fix.smem_len >= 24883200 ? 1 : 0);
        // Single mode leaves the virtual height as configured, 2160 or 2880 lines in this table;
        // dual mode always ends at 3240.
        uint32_t virtual_height = t.dual ? 3240u : goggles->fb.var.yres_virtual;
        EXPECT_EQ(goggles->fb_model.stats.yres_virtual, virtual_height);
        EXPECT_GE(fp.fd, 0);
        EXPECT_NE(fp.mem, nullptr);
        EXPECT_EQ(fp.line_length, 7680u);
        // Stays false even where the goggles' page was moved to 0: that pan is not a frame pan and
        // must not count as one.
        EXPECT_FALSE(fp.panned);
        // The saved screen info is the one in force after the unlock, so in dual mode it holds
        // 3240 lines.
        EXPECT_EQ(fp.saved_var.yres_virtual, virtual_height);
        EXPECT_EQ(fp.width, static_cast<int>(goggles->fb.var.xres));
        EXPECT_EQ(fp.height, static_cast<int>(goggles->fb.var.yres));
        // 1920 / 1280 is 1.5 and 1280 / 1280 is 1.0, both exact in binary, so plain equality is
        // enough.
        EXPECT_EQ(fp.scale, goggles->fb.var.xres / 1280.0);
        // The take-over sets the canvas's shape but gives it no pixels; fb_begin_frame does that
        // for each frame.
        EXPECT_EQ(canvas.pixels, nullptr);
        // Counted in pixels, 7680 / 4 = 1920, and the same for a 1280-pixel display, whose lines
        // are just as long in memory.
        EXPECT_EQ(canvas.stride, 1920);
        EXPECT_EQ(canvas.width, fp.width);
        EXPECT_EQ(canvas.height, fp.height);
        EXPECT_EQ(canvas.scale, fp.scale);
        EXPECT_EQ(goggles->fb_model.stats.open_descriptors, 1);
        EXPECT_EQ(goggles->fb_model.stats.frame_pans_ok + goggles->fb_model.stats.frame_pans_failed,
                  0);
        EXPECT_TRUE(emu_fb_gui_page_intact(goggles->fb_model));
    }
}

// --- frames ---

// Where the goggles may stand at start: the page at 2160 only on a virtual screen of three pages.
struct Start {
    int yoffset;
    uint32_t virtual_height;
};
// Each start fits its virtual screen to the line: 1080 + 1080 = 2160 and 2160 + 1080 = 3240.
const Start STARTS[] = {{0, 2160}, {1080, 2160}, {0, 3240}, {2160, 3240}};

// Fresh goggles standing where s says, taken over; the page they showed at start.
int take_over_from(FbTest* t, Start s) {
    // Must come first, since it replaces the emulator and would wipe the two settings below. They
    // in turn must precede the take-over that reads them.
    t->fresh();
    t->goggles->fb.var.yres_virtual = s.virtual_height;
    t->goggles->fb.var.yoffset = static_cast<uint32_t>(s.yoffset);
    t->take_over_ok();
    return s.yoffset;
}

// Follows seven frames from each start. From 1080 the pages go 2160, 1080, 2160 and so on; from 0
// or 2160 they go 1080, 2160, 1080.
TEST_F(FbTest, DualModeAlternatesBackPagesAndShowsEachFrameWhole) {
    for (Start s : STARTS) {
        SCOPED_TRACE(::testing::Message()
                     << "start at " << s.yoffset << " of " << s.virtual_height);
        int start = take_over_from(this, s);
        int expect_page = start == 1080 ? 2160 : 1080;
        for (uint32_t n = 1; n <= 7; ++n) {
            fb_begin_frame(&pages, &canvas);
            ASSERT_EQ(fb_canvas_line(pages, canvas), expect_page);
            // The page being drawn is never the one on screen.
            ASSERT_NE(goggles->fb_model.stats.yoffset, expect_page);
            // The frame number is part of the colour, so a page still holding an older frame would
            // be noticed.
            canvas_clear(&canvas, 0xff000000 | n);
            fb_flip(&pages);
            ASSERT_EQ(goggles->fb_model.stats.yoffset, expect_page);
            // What is on screen is the frame just drawn, through the driver's own memory.
            EXPECT_EQ(fb_model_word(*goggles, 0, expect_page), 0xff000000 | n);
            // The last pixel of the last line; with the first pixel checked above, this shows that
            // the clear spans the whole page.
            EXPECT_EQ(fb_model_word(*goggles, 1919, expect_page + 1079), 0xff000000 | n);
            expect_page = expect_page == 1080 ? 2160 : 1080;
        }
        EXPECT_EQ(goggles->fb_model.stats.frame_pans_ok, 7);
        EXPECT_TRUE(pages.panned);
        EXPECT_TRUE(emu_fb_gui_page_intact(goggles->fb_model));
    }
}

// With one page of its own, the program draws into what is already on screen. Only the first flip
// has to pan; the later ones find the page showing.
TEST_F(FbTest, SingleModePansOnceThenDrawsInPlace) {
    goggles->fb.fix.smem_len = 16588800;
    goggles->fb.var.yoffset = 1080;
    take_over_ok();
    ASSERT_EQ(goggles->fb_model.stats.yoffset, 0); // the goggles' page was moved off 1080 first
    for (uint32_t n = 1; n <= 5; ++n) {
        fb_begin_frame(&pages, &canvas);
        ASSERT_EQ(fb_canvas_line(pages, canvas), 1080);
        canvas_clear(&canvas, 0xff000000 | n);
        fb_flip(&pages);
        EXPECT_EQ(goggles->fb_model.stats.yoffset, 1080);
        EXPECT_EQ(fb_model_word(*goggles, 100, 1500), 0xff000000 | n);
    }
    // Five frames, one pan.
    EXPECT_EQ(goggles->fb_model.stats.frame_pans_ok, 1);
    EXPECT_TRUE(emu_fb_gui_page_intact(goggles->fb_model));
}

TEST_F(FbTest, ScaleOneDrawsIntoThe1920PixelLinesOfItsPage) {
    emu_fb_set_size(&goggles->fb, 1280, 720);
    take_over_ok();
    frame(0xff112233);
    EXPECT_EQ(fb_model_word(*goggles, 1279, 1080 + 719), 0xff112233u);
    // The first column right of the picture. It stays zero only if the clear stops at the canvas
    // width and not at the stride of 1920; the next check does the same for the line below.
    EXPECT_EQ(fb_model_word(*goggles, 1280, 1080), 0u);
    EXPECT_EQ(fb_model_word(*goggles, 0, 1080 + 720), 0u);
    EXPECT_TRUE(emu_fb_gui_page_intact(goggles->fb_model));
}

TEST_F(FbTest, FortyNineFailedPansAreToleratedAndASuccessResetsTheCount) {
    take_over_ok();
    // The emulator refuses this many frame pans and then accepts them again, so the fiftieth
    // attempt succeeds, one short of giving up.
    goggles->fb.fail_pans = 49;
    for (int i = 1; i <= 49; ++i) {
        ASSERT_EQ(blank_frame(), FbFlip::Failed);
        ASSERT_EQ(pages.pan_failures, i);
        ASSERT_EQ(pages.back_y, 1080); // the same page is offered again
    }
    EXPECT_FALSE(pages.panned);
    EXPECT_EQ(blank_frame(), FbFlip::Shown);
    EXPECT_EQ(pages.pan_failures, 0);
    // The back page moves on only after a successful pan: 1080 is now on screen, so 2160 is next.
    EXPECT_EQ(pages.back_y, 2160);
    EXPECT_EQ(goggles->fb_model.stats.yoffset, 1080);
    // A fresh run of 49 is tolerated again.
    goggles->fb.fail_pans = 49;
    for (int i = 0; i < 49; ++i) ASSERT_EQ(blank_frame(), FbFlip::Failed);
    EXPECT_EQ(pages.pan_failures, 49);
    // The device's own count runs on through the success, 49 + 49 = 98, whereas pan_failures
    // started again from 0.
    EXPECT_EQ(goggles->fb_model.stats.frame_pans_failed, 98);
}

// The give-up is reported once, here; leaving is the loop's, whose orderly exit then restores.
TEST_F(FbTest, TheFiftiethFailedPanInARowIsTheGiveUp) {
    struct {
        const char* what;
        uint32_t smem;
        bool pan_first; // one frame pan succeeds before the failures begin
        const char* err;
        // Pans to 0 expected from the restore afterwards. It is 1 only where a frame reached the
        // screen; the message, by contrast, goes by the page mode, so dual mode names PAN0 even
        // when nothing was ever panned.
        int pans_to_zero;
    } cases[] = {
        {"dual, after a good pan", 24883200, true, "PAN keeps failing — SAFE EXIT (PAN0)\n", 1},
        {"dual, never panned", 24883200, false, "PAN keeps failing — SAFE EXIT (PAN0)\n", 0},
        {"single, never panned", 16588800, false, "PAN keeps failing — SAFE EXIT\n", 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        fresh();
        goggles->fb.fix.smem_len = t.smem;
        take_over_ok();
        if (t.pan_first) {
            ASSERT_EQ(blank_frame(), FbFlip::Shown);
        }
        // Far more than the fifty needed, so the failures cannot run out first. The restore's pan
        // to 0 is not among them and still succeeds.
        goggles->fb.fail_pans = 1000;
        for (int i = 0; i < 49; ++i) ASSERT_EQ(blank_frame(), FbFlip::Failed);
        // The fiftieth frame is spelled out instead of using blank_frame(), so that the capture of
        // standard error encloses the flip alone.
        fb_begin_frame(&pages, &canvas);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fb_flip(&pages), FbFlip::GiveUp);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), t.err);
        EXPECT_EQ(goggles->fb_model.stats.frame_pans_failed, 50);
        // Giving up only reports; the flip itself leaves the screen alone, and the pan to 0 comes
        // with fb_restore_gui below.
        EXPECT_EQ(goggles->fb_model.stats.pans_to_zero, 0);
        fb_restore_gui(&pages);
        EXPECT_EQ(goggles->fb_model.stats.pans_to_zero, t.pans_to_zero);
        EXPECT_EQ(goggles->fb_model.stats.yoffset, 0);
        EXPECT_TRUE(emu_fb_gui_page_intact(goggles->fb_model));
    }
}

// Calls the restore twice on each start: before any frame, when it must leave the display where it
// was, and after two frames, when it must pan to 0 once.
TEST_F(FbTest, RestoreReturnsToTheGogglesPageOnlyAfterAFramePan) {
    for (Start s : STARTS) {
        SCOPED_TRACE(::testing::Message()
                     << "start at " << s.yoffset << " of " << s.virtual_height);
        int start = take_over_from(this, s);
        fb_restore_gui(&pages); // nothing panned yet: the goggles' own choice stays on screen
        EXPECT_EQ(goggles->fb_model.stats.pans_to_zero, 0);
        EXPECT_EQ(goggles->fb_model.stats.yoffset, start);

        frame(0xff00ff00);
        // The second frame makes dual mode use both of its pages. From 1080 the display goes to
        // 2160 and back to 1080, so the last page shown is again the starting one and still has to
        // be left for 0.
        frame(0xff00ff00);
        int last_shown = goggles->fb_model.stats.yoffset;
        fb_restore_gui(&pages);
        EXPECT_EQ(goggles->fb_model.stats.pans_to_zero, 1);
        EXPECT_EQ(goggles->fb_model.stats.yoffset, 0);
        EXPECT_EQ(goggles->fb_model.stats.shown_before_exit, last_shown);
        EXPECT_TRUE(emu_fb_gui_page_intact(goggles->fb_model));
    }
}

TEST_F(FbTest, RestoreWithoutADeviceDoesNothing) {
    // Set by hand so that the missing descriptor is the only thing left to stop the restore;
    // otherwise the unset flag alone would explain the zero ioctls.
    pages.panned = true; // fd still -1
    fb_restore_gui(&pages);
    EXPECT_EQ(goggles->fb_model.stats.ioctls, 0);
    // A refused restore pan is ignored.
    take_over_ok();
    frame(0xff00ff00);
    goggles->fb.fail_zero_pans = 1;
    fb_restore_gui(&pages);
    EXPECT_EQ(goggles->fb_model.stats.pans_to_zero_failed, 1);
    // The frame went from 0 to the page at 1080, and the refused pan leaves it there.
    EXPECT_EQ(goggles->fb_model.stats.yoffset, 1080);
}

// Without a take-over there is no mapped memory to point at, so the canvas must keep its null
// pixels rather than get an address computed from nothing.
TEST_F(FbTest, BeginFrameBeforeTakeOverLeavesTheCanvasEmpty) {
    fb_begin_frame(&pages, &canvas);
    EXPECT_EQ(canvas.pixels, nullptr);
}

} // namespace

// The emulated framebuffer driver itself: it must refuse what a kernel refuses, never be set up
// in a state no driver reports, and keep a forked child's doings out of its parent's device.
#include "emu/emu.h"
#include "os/os.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t LINE = 7680;

struct FbModelTest : ::testing::Test {
    std::optional<EmuGoggles> goggles{std::in_place};
    // Goggles as at power-up, for the next case of a table.
    void fresh() { goggles.emplace(); }
    int open_fb() {
        int fd = os_open("/dev/fb0", O_RDWR);
        EXPECT_GE(fd, 0);
        return fd;
    }
    fb_var_screeninfo var_of(int fd) {
        fb_var_screeninfo v = {};
        EXPECT_EQ(os_ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
        return v;
    }
};

// --- pans, judged as the kernel judges them ---

struct PanCase {
    const char* what;
    void (*setup)(EmuFbConfig& fb); // on the defaults: 1920x1080, virtual 1920x2160, ypanstep 1
    uint32_t yoffset;
    uint32_t xoffset;
    bool ywrap;
    bool taken;
};

const PanCase PANS[] = {
    {"a page inside the virtual screen", [](EmuFbConfig&) {}, 1080, 0, false, true},
    {"back to 0", [](EmuFbConfig& fb) { fb.var.yoffset = 1080; }, 0, 0, false, true},
    {"the last line below the virtual screen", [](EmuFbConfig&) {}, 1081, 0, false, false},
    {"a page below two virtual pages", [](EmuFbConfig&) {}, 2160, 0, false, false},
    {"a page inside three virtual pages", [](EmuFbConfig& fb) { fb.var.yres_virtual = 3240; }, 2160,
     0, false, true},
    {"one line below three virtual pages", [](EmuFbConfig& fb) { fb.var.yres_virtual = 3240; },
     2161, 0, false, false},
    {"a driver that cannot pan", [](EmuFbConfig& fb) { fb.fix.ypanstep = 0; }, 1080, 0, false,
     false},
    {"a driver that cannot pan, to 0",
     [](EmuFbConfig& fb) { fb.fix.ypanstep = 0, fb.var.yoffset = 1080; }, 0, 0, false, true},
    {"a multiple of the pan step", [](EmuFbConfig& fb) { fb.fix.ypanstep = 8; }, 1080, 0, false,
     true},
    {"not a multiple of the pan step", [](EmuFbConfig& fb) { fb.fix.ypanstep = 7; }, 1080, 0, false,
     false},
    {"sideways without a sideways step", [](EmuFbConfig& fb) { emu_fb_set_size(&fb, 1280, 720); },
     1080, 8, false, false},
    {"sideways by the sideways step",
     [](EmuFbConfig& fb) { emu_fb_set_size(&fb, 1280, 720), fb.fix.xpanstep = 8; }, 1080, 8, false,
     true},
    {"sideways beyond the virtual width",
     [](EmuFbConfig& fb) { emu_fb_set_size(&fb, 1280, 720), fb.fix.xpanstep = 8; }, 1080, 648,
     false, false},
    {"wrapping without a wrap step", [](EmuFbConfig&) {}, 1080, 0, true, false},
    {"wrapping by the wrap step, past the last page", [](EmuFbConfig& fb) { fb.fix.ywrapstep = 1; },
     2000, 0, true, true},
};

TEST_F(FbModelTest, PansAreTakenOrRefusedAsTheKernelDoes) {
    for (const PanCase& t : PANS) {
        SCOPED_TRACE(t.what);
        fresh();
        t.setup(goggles->fb);
        int fd = open_fb();
        fb_var_screeninfo req = var_of(fd);
        uint32_t before = req.yoffset;
        req.yoffset = t.yoffset;
        req.xoffset = t.xoffset;
        if (t.ywrap) req.vmode |= FB_VMODE_YWRAP;
        errno = 0;
        int rc = os_ioctl(fd, FBIOPAN_DISPLAY, &req);
        fb_var_screeninfo now = var_of(fd);
        if (t.taken) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(now.yoffset, t.yoffset);
            EXPECT_EQ(now.xoffset, t.xoffset);
            EXPECT_EQ(goggles->fb_model.stats.yoffset, static_cast<int>(t.yoffset));
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(now.yoffset, before);
            EXPECT_EQ(now.xoffset, 0u);
        }
        os_close(fd);
    }
}

TEST_F(FbModelTest, TheDriverReportsThePanStepsOfOneThatPansByLines) {
    int fd = open_fb();
    fb_fix_screeninfo fix = {};
    ASSERT_EQ(os_ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    EXPECT_EQ(fix.ypanstep, 1);
    EXPECT_EQ(fix.xpanstep, 0);
    EXPECT_EQ(fix.ywrapstep, 0);
    os_close(fd);
}

// A scripted failure stands for the driver's own trouble: it is spent only on a pan the
// kernel would have taken.
TEST_F(FbModelTest, AScriptedFailureIsNotSpentOnAPanTheKernelRefuses) {
    goggles->fb.fail_pans = 1;
    int fd = open_fb();
    fb_var_screeninfo req = var_of(fd);
    req.yoffset = 2160; // beyond two virtual pages
    EXPECT_EQ(os_ioctl(fd, FBIOPAN_DISPLAY, &req), -1);
    req.yoffset = 1080;
    EXPECT_EQ(os_ioctl(fd, FBIOPAN_DISPLAY, &req), -1);
    EXPECT_EQ(os_ioctl(fd, FBIOPAN_DISPLAY, &req), 0);
    EXPECT_EQ(goggles->fb_model.stats.frame_pans_failed, 2);
    os_close(fd);
}

// --- layout changes, as the kernel's fb_set_var takes them ---

struct PutCase {
    const char* what;
    void (*setup)(EmuFbConfig& fb); // on the defaults: 2160 virtual lines at 0, 3 pages of memory
    void (*request)(fb_var_screeninfo*); // on the layout read back
    int error;
    uint32_t yres_virtual; // the driver's afterwards
    int kernel_pans;       // 1: the driver set the layout and the kernel panned to its offset
    int shown;             // yoffset on screen afterwards
    uint32_t answered;     // yres_virtual in the request as it comes back
};

const PutCase PUTS[] = {
    {"the unlock", [](EmuFbConfig&) {}, [](fb_var_screeninfo* v) { v->yres_virtual = 3240; }, 0,
     3240, 1, 0, 3240},
    {"the unlock at 1080", [](EmuFbConfig& fb) { fb.var.yoffset = 1080; },
     [](fb_var_screeninfo* v) { v->yres_virtual = 3240; }, 0, 3240, 1, 1080, 3240},
    {"the driver moves the display with the unlock",
     [](EmuFbConfig& fb) { fb.yoffset_after_unlock = 2160; },
     [](fb_var_screeninfo* v) { v->yres_virtual = 3240; }, 0, 3240, 1, 2160, 3240},
    {"refused by the driver", [](EmuFbConfig& fb) { fb.refuse_unlock = true; },
     [](fb_var_screeninfo* v) { v->yres_virtual = 3240; }, EINVAL, 2160, 0, 0, 3240},
    {"more lines than the memory holds", [](EmuFbConfig&) {},
     [](fb_var_screeninfo* v) { v->yres_virtual = 3241; }, EINVAL, 2160, 0, 0, 3241},
    // Equal to the layout in force: answered without the driver, which would have refused.
    {"unchanged", [](EmuFbConfig& fb) { fb.refuse_unlock = true, fb.var.yres_virtual = 3240; },
     [](fb_var_screeninfo*) {}, 0, 3240, 0, 0, 3240},
    {"unchanged but for the kernel's own bit",
     [](EmuFbConfig& fb) { fb.refuse_unlock = true, fb.var.yres_virtual = 3240; },
     [](fb_var_screeninfo* v) { v->activate |= FB_ACTIVATE_KD_TEXT; }, 0, 3240, 0, 0, 3240},
    {"unchanged, forced",
     [](EmuFbConfig& fb) { fb.refuse_unlock = true, fb.var.yres_virtual = 3240; },
     [](fb_var_screeninfo* v) { v->activate |= FB_ACTIVATE_FORCE; }, EINVAL, 3240, 0, 0, 3240},
    // Checked and answered, not applied.
    {"a test", [](EmuFbConfig& fb) { fb.unlock_yres_virtual = 2400; },
     [](fb_var_screeninfo* v) { v->yres_virtual = 3240, v->activate = FB_ACTIVATE_TEST; }, 0, 2160,
     0, 0, 2400},
    // The kernel's own checks, around the driver's.
    {"a display under 8 lines", [](EmuFbConfig&) {},
     [](fb_var_screeninfo* v) { v->yres_virtual = 3240, v->yres = 7; }, EINVAL, 2160, 0, 0, 3240},
    {"a faulty driver's virtual screen below the display",
     [](EmuFbConfig& fb) { fb.faulty = true, fb.unlock_yres_virtual = 1000; },
     [](fb_var_screeninfo* v) { v->yres_virtual = 3240; }, EINVAL, 2160, 0, 0, 3240},
};

TEST_F(FbModelTest, LayoutChangesAreTakenAsTheKernelTakesThem) {
    for (const PutCase& t : PUTS) {
        SCOPED_TRACE(t.what);
        fresh();
        t.setup(goggles->fb);
        int fd = open_fb();
        fb_var_screeninfo req = var_of(fd);
        t.request(&req);
        errno = 0;
        int rc = os_ioctl(fd, FBIOPUT_VSCREENINFO, &req);
        if (t.error) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, t.error);
        } else {
            EXPECT_EQ(rc, 0);
        }
        fb_var_screeninfo now = var_of(fd);
        EXPECT_EQ(now.yres_virtual, t.yres_virtual);
        EXPECT_EQ(now.yoffset, static_cast<uint32_t>(t.shown));
        EXPECT_EQ(goggles->fb_model.stats.yres_virtual, t.yres_virtual);
        EXPECT_EQ(goggles->fb_model.stats.kernel_pans, t.kernel_pans);
        EXPECT_EQ(goggles->fb_model.stats.yoffset, t.shown);
        EXPECT_EQ(req.yres_virtual, t.answered);
        // only the program's own pans are counted as such
        EXPECT_EQ(goggles->fb_model.stats.frame_pans_ok + goggles->fb_model.stats.pans_to_zero, 0);
        os_close(fd);
    }
}

// --- configurations ---

struct ConfigCase {
    const char* what;
    void (*setup)(EmuFbConfig& fb);
    const char* error; // null: a sound driver can be in this state
};

const ConfigCase CONFIGS[] = {
    {"the defaults", [](EmuFbConfig&) {}, nullptr},
    {"three pages already unlocked, at 2160",
     [](EmuFbConfig& fb) { fb.var.yres_virtual = 3240, fb.var.yoffset = 2160; }, nullptr},
    {"two pages of memory (the unlock is never granted)",
     [](EmuFbConfig& fb) { fb.fix.smem_len = 16588800; }, nullptr},
    {"1280x720 at 2160 of 2880 lines",
     [](EmuFbConfig& fb) {
         emu_fb_set_size(&fb, 1280, 720);
         fb.fix.smem_len = 2880 * LINE, fb.var.yres_virtual = 2880;
         fb.var.yoffset = 2160;
     },
     nullptr},
    {"a refused unlock whose answer would not fit",
     [](EmuFbConfig& fb) { fb.refuse_unlock = true, fb.smem_after_unlock = 20000000; }, nullptr},
    {"a faulty driver", [](EmuFbConfig& fb) { fb.fix.smem_len = 1000, fb.faulty = true; }, nullptr},
    {"at 2160 of two pages", [](EmuFbConfig& fb) { fb.var.yoffset = 2160; },
     "yoffset 2160 + yres 1080 beyond the virtual height of 2160 lines"},
    {"at 1081 of two pages", [](EmuFbConfig& fb) { fb.var.yoffset = 1081; },
     "yoffset 1081 + yres 1080 beyond the virtual height of 2160 lines"},
    {"a display taller than the virtual screen",
     [](EmuFbConfig& fb) { emu_fb_set_size(&fb, 1920, 2400); },
     "virtual screen 1920x2160 smaller than the display 1920x2400"},
    {"panned sideways with no room", [](EmuFbConfig& fb) { fb.var.xoffset = 8; },
     "xoffset 8 + xres 1920 beyond the virtual width of 1920"},
    {"a line shorter than the virtual width", [](EmuFbConfig& fb) { fb.fix.line_length = 7676; },
     "a line of 7676 bytes cannot hold the virtual width of 1920 at 32 bpp"},
    {"memory short of the virtual height", [](EmuFbConfig& fb) { fb.fix.smem_len = 1000; },
     "a virtual height of 2160 lines of 7680 bytes needs 16588800 bytes of memory, smem is 1000"},
    {"three virtual pages in two pages of memory",
     [](EmuFbConfig& fb) { fb.var.yres_virtual = 3240, fb.fix.smem_len = 16588800; },
     "a virtual height of 3240 lines of 7680 bytes needs 24883200 bytes of memory, smem is "
     "16588800"},
    {"memory shrinking under the unlock", [](EmuFbConfig& fb) { fb.smem_after_unlock = 20000000; },
     "after the unlock: a virtual height of 3240 lines of 7680 bytes needs 24883200 bytes of "
     "memory, smem is 20000000"},
    {"an unlock answered with less room than the page shown",
     [](EmuFbConfig& fb) { fb.var.yoffset = 1080, fb.unlock_yres_virtual = 2000; },
     "after the unlock: yoffset 1080 + yres 1080 beyond the virtual height of 2000 lines"},
    // The program's request equals the layout in force: the kernel never passes it on.
    {"already unlocked, by a driver that would answer with less room",
     [](EmuFbConfig& fb) {
         fb.var.yres_virtual = 3240, fb.var.yoffset = 2160;
         fb.unlock_yres_virtual = 2160;
     },
     nullptr},
    {"an unlock that moves the display off the screen",
     [](EmuFbConfig& fb) { fb.yoffset_after_unlock = 2400; },
     "after the unlock: yoffset 2400 + yres 1080 beyond the virtual height of 3240 lines"},
};

TEST_F(FbModelTest, OnlyStatesASoundDriverCanReportAreSetUp) {
    for (const ConfigCase& t : CONFIGS) {
        SCOPED_TRACE(t.what);
        fresh();
        t.setup(goggles->fb);
        char buf[200];
        const char* error = emu_fb_config_error(goggles->fb, buf, sizeof buf);
        if (!t.error) {
            EXPECT_EQ(error, nullptr) << error;
            int fd = os_open("/dev/fb0", O_RDWR);
            EXPECT_GE(fd, 0);
            os_close(fd);
            continue;
        }
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, t.error);
        // The driver is refused where the program would meet it.
        try {
            os_open("/dev/fb0", O_RDWR);
            ADD_FAILURE() << "opened";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(t.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(goggles->fb_model.stats.open_descriptors, 0);
    }
}

// --- mappings ---

// Every shared mapping of the device is the one memory; what the kernel refuses is refused.
TEST_F(FbModelTest, MappingsAreOneMemoryAndRefusedAsTheKernelRefuses) {
    const size_t size = 24883200;
    int fd = open_fb();
    const struct {
        const char* what;
        size_t len;
        int flags;
        off_t offset;
    } refused[] = {
        {"no bytes", 0, MAP_SHARED, 0},
        {"an offset inside a page", LINE, MAP_SHARED, 100},
        {"beyond the memory", LINE, MAP_SHARED, static_cast<off_t>(size)},
        {"a private copy", size, MAP_PRIVATE, 0},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        errno = 0;
        EXPECT_EQ(os_mmap(nullptr, r.len, PROT_READ | PROT_WRITE, r.flags, fd, r.offset),
                  MAP_FAILED);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(emu_fb_memory(goggles->fb_model), nullptr); // nothing was mapped

    auto* whole =
        static_cast<uint8_t*>(os_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    const off_t second_page = 1080 * LINE; // a multiple of the page size
    auto* page = static_cast<uint8_t*>(
        os_mmap(nullptr, 1080 * LINE, PROT_READ, MAP_SHARED, fd, second_page));
    ASSERT_NE(whole, MAP_FAILED);
    ASSERT_NE(page, MAP_FAILED);
    whole[second_page + 5] = 0x42;
    EXPECT_EQ(page[5], 0x42);
    EXPECT_EQ(emu_fb_memory(goggles->fb_model)[second_page + 5], 0x42);
    os_close(fd);
}

// --- a forked child ---

// The parent's device keeps its size and contents whatever a child does to its own, which
// starts as a copy of the parent's at the fork: its mapping, its descriptor and the model's view.
TEST_F(FbModelTest, AForkedChildWorksOnACopyOfItsOwn) {
    const size_t size = 24883200;
    int fd = open_fb();
    auto* mem =
        static_cast<uint8_t*>(os_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(mem, MAP_FAILED);
    std::memset(mem + 1080 * LINE, 0x5a, LINE);
    mem[size - 1] = 0x77;

    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit codes name the check that failed.
        const uint8_t* view = emu_fb_memory(goggles->fb_model);
        if (!view || view[1080 * LINE] != 0x5a || mem[1080 * LINE] != 0x5a || mem[size - 1] != 0x77)
            _exit(1);
        mem[1080 * LINE] = 0xa5; // the program's mapping and the model's view still agree
        if (emu_fb_memory(goggles->fb_model)[1080 * LINE] != 0xa5) _exit(2);
        mem[0] ^= 0xff; // the goggles' page
        // A new mapping of the child's descriptor is the child's memory too.
        auto* again = static_cast<uint8_t*>(
            os_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (again == MAP_FAILED || again[1080 * LINE] != 0xa5) _exit(3);
        again[2000 * LINE] = 0x33;
        // The child's goggles go, and new ones of two pages take their place.
        goggles.emplace();
        goggles->fb.fix.smem_len = 16588800;
        int small = os_open("/dev/fb0", O_RDWR);
        _exit(small < 0 ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Had the child freed or shrunk memory it shared with the parent, this store would fault.
    mem[size - 1] = 0x78;
    EXPECT_EQ(emu_fb_memory(goggles->fb_model)[size - 1], 0x78);
    EXPECT_EQ(mem[1080 * LINE], 0x5a);
    EXPECT_EQ(mem[2000 * LINE], 0);
    EXPECT_TRUE(emu_fb_gui_page_intact(goggles->fb_model));
    os_close(fd);
}

} // namespace

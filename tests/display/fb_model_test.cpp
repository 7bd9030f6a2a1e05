// The emulated framebuffer driver itself: it must refuse what a kernel refuses, never be set up
// in a state no driver reports, and keep a forked child's doings out of its parent's device.
#include "emu/emu.h"
#include "os/os.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t LINE = 7680;

struct FbModelTest : ::testing::Test {
    void SetUp() override { emu_reset(); }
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
        const uint8_t* view = emu_fb_memory();
        if (!view || view[1080 * LINE] != 0x5a || mem[1080 * LINE] != 0x5a || mem[size - 1] != 0x77)
            _exit(1);
        mem[1080 * LINE] = 0xa5; // the program's mapping and the model's view still agree
        if (emu_fb_memory()[1080 * LINE] != 0xa5) _exit(2);
        mem[0] ^= 0xff; // the goggles' page
        // A new mapping of the child's descriptor is the child's memory too.
        auto* again = static_cast<uint8_t*>(
            os_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (again == MAP_FAILED || again[1080 * LINE] != 0xa5) _exit(3);
        again[2000 * LINE] = 0x33;
        // A reset to two pages shrinks the child's memory.
        emu_reset();
        emu_fb.fix.smem_len = 16588800;
        int small = os_open("/dev/fb0", O_RDWR);
        _exit(small < 0 ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // A shrink of the shared memory would make this store a SIGBUS.
    mem[size - 1] = 0x78;
    EXPECT_EQ(emu_fb_memory()[size - 1], 0x78);
    EXPECT_EQ(mem[1080 * LINE], 0x5a);
    EXPECT_EQ(mem[2000 * LINE], 0);
    EXPECT_TRUE(emu_fb_gui_page_intact());
    os_close(fd);
}

} // namespace

// The PNG writer read back: every pixel as written, alpha composited over black, the widest image
// in a scratch block, a flat screen small enough to commit, and failures that say why.
#include "emu/png.h"
#include "testkit/image.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test writes to one file, and TearDown removes it even after a failed assertion; a test that
// left no file is fine, since unlink's result is ignored.
class PngTest : public ::testing::Test {
  protected:
    // The process id keeps test processes running at the same time off each other's file.
    std::string path = "/tmp/pelian_png_test_" + std::to_string(getpid()) + ".png";
    void TearDown() override { unlink(path.c_str()); }
};

TEST_F(PngTest, PageRoundTripsThroughLibpngWithAlphaOverBlack) {
    // Odd width, a stride wider than the image, every filter's favourite content: flat areas,
    // a vertical gradient, noise, and alpha values from 0 to 255.
    const int w = 301, h = 97, stride = 320;
    // Columns 301 to 319 keep this filler, so a writer that stepped rows by width instead of
    // stride would pull it into the picture and fail the comparison.
    std::vector<uint32_t> px(static_cast<size_t>(stride) * h, 0xDEADBEEF);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps, so the noise is the same on every run.
            seed = seed * 1103515245u + 12345u;
            uint32_t c = 0xFF1A2230;
            // Red runs from 120 to 234, within its byte; x passes 255 and carries into green, so x
            // = 300 (0x12C) gives green 1 and blue 0x2C.
            if (y >= 20 && y < 40) c = 0xFF000000u | (y * 6u) << 16 | x;
            if (y >= 40 && y < 60) c = seed;
            // Alpha follows the column and starts over at x = 256.
            if (y >= 60) c = static_cast<uint32_t>(x % 256) << 24 | 0x00FF8040;
            px[static_cast<size_t>(y) * stride + x] = c;
        }
    ASSERT_TRUE(png_write_page(path.c_str(), px.data(), stride, w, h));
    RgbImage img;
    ASSERT_TRUE(png_read_rgb(path, &img));
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = px[static_cast<size_t>(y) * stride + x];
            uint32_t a = c >> 24;
            const uint8_t* p = img.at(x, y);
            // Adding 127 before dividing rounds to nearest: channel 64 at alpha 2 gives (128 +
            // 127) / 255 = 1, where plain division would give 0.
            ASSERT_EQ(p[0], (((c >> 16) & 0xFF) * a + 127) / 255) << x << "," << y;
            ASSERT_EQ(p[1], (((c >> 8) & 0xFF) * a + 127) / 255) << x << "," << y;
            ASSERT_EQ(p[2], ((c & 0xFF) * a + 127) / 255) << x << "," << y;
        }
    // Alpha 0 is black, 255 is the colour itself.
    EXPECT_EQ(img.at(0, 70)[0], 0);
    // Row 70 lies in the alpha ramp, where the column number is the alpha up to 255.
    EXPECT_EQ(img.at(255, 70)[0], 255);
    EXPECT_EQ(img.at(255, 70)[2], 0x40);
}

TEST_F(PngTest, RgbRoundTripsIncludingOnePixelImages) {
    for (int w : {1, 2, 3, 1000}) {
        for (int h : {1, 2, 70}) {
            std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
            // The i / 13 term keeps the bytes from repeating every 256: i = 0 gives 0, i = 256
            // gives 19.
            for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 13);
            ASSERT_TRUE(png_write_rgb(path.c_str(), rgb.data(), w, h));
            RgbImage img;
            ASSERT_TRUE(png_read_rgb(path, &img)) << w << "x" << h;
            // Comparing whole vectors also checks the size, so rows must come back without
            // padding.
            ASSERT_EQ(img.rgb, rgb) << w << "x" << h;
        }
    }
}

TEST_F(PngTest, FlatFullHdScreenIsTensOfKilobytes) {
    std::vector<uint32_t> px(1920u * 1080u, 0xFF1A2230);
    for (int y = 100; y < 160; ++y)
        for (int x = 66; x < 1854; ++x) px[static_cast<size_t>(y) * 1920 + x] = 0xFF2BD97C;
    ASSERT_TRUE(png_write_page(path.c_str(), px.data(), 1920, 1920, 1080));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The raw RGB is 1920 * 1080 * 3 = 6220800 bytes, so this asks for compression of about 60 to
    // 1.
    EXPECT_LT(st.st_size, 100 * 1024);
    RgbImage img;
    ASSERT_TRUE(png_read_rgb(path, &img));
    // 48 is the background's blue, 0x30; 217 below is the bar's green, 0xD9.
    EXPECT_EQ(img.at(1919, 1079)[2], 48);
    EXPECT_EQ(img.at(66, 130)[1], 217);
}

// A file that cannot be opened gives an empty string, so the tests assert the write before
// comparing bytes.
std::string file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST_F(PngTest, WidestImageFitsTheScratchAndTheSamePixelsMakeTheSameBytes) {
    // Noise, so every filter and the whole deflate window are busy.
    const int h = 8;
    std::vector<uint32_t> px(static_cast<size_t>(PNG_MAX_WIDTH) * h);
    uint32_t seed = 99;
    // The top byte is noise too, so alpha varies from pixel to pixel.
    for (uint32_t& c : px) c = seed = seed * 1103515245u + 12345u;
    auto scratch = std::make_unique<PngScratch>();
    ASSERT_TRUE(
        png_write_page(path.c_str(), px.data(), PNG_MAX_WIDTH, PNG_MAX_WIDTH, h, scratch.get()));
    const std::string first = file_bytes(path);
    RgbImage img;
    ASSERT_TRUE(png_read_rgb(path, &img));
    ASSERT_EQ(img.width, PNG_MAX_WIDTH);
    EXPECT_EQ(img.color(PNG_MAX_WIDTH - 1, h - 1), png_over_black(px.back()));

    // Again from the same scratch, then with libpng's own memory.
    ASSERT_TRUE(
        png_write_page(path.c_str(), px.data(), PNG_MAX_WIDTH, PNG_MAX_WIDTH, h, scratch.get()));
    // Equal bytes show that nothing left in the scratch by the first write reaches the second
    // file.
    EXPECT_EQ(file_bytes(path), first);
    ASSERT_TRUE(png_write_page(path.c_str(), px.data(), PNG_MAX_WIDTH, PNG_MAX_WIDTH, h));
    EXPECT_EQ(file_bytes(path), first);
}

TEST_F(PngTest, RefusesWhatItCannotWriteAndSaysWhy) {
    // Enough for a 2x2 image only; the oversized cases must be refused before their pixels are
    // read.
    uint32_t px[4] = {};
    const struct {
        const char* path;
        int stride, width, height;
        int error;
    } cases[] = {
        {"/nonexistent-dir/x.png", 2, 2, 2, ENOENT},
        {path.c_str(), 2, 0, 2, EINVAL},
        {path.c_str(), 1, 2, 2, EINVAL}, // stride narrower than the image
        {path.c_str(), PNG_MAX_WIDTH + 1, PNG_MAX_WIDTH + 1, 1, EINVAL},
        {path.c_str(), 2, 2, 2000000, EINVAL}, // taller than libpng takes
    };
    for (const auto& c : cases) {
        // Cleared so that an earlier case's error cannot pass for this one's.
        errno = 0;
        EXPECT_FALSE(png_write_page(c.path, px, c.stride, c.width, c.height)) << c.height;
        EXPECT_EQ(errno, c.error) << c.width << "x" << c.height;
        // A refusal must leave no file at the fixture's path.
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
}

TEST_F(PngTest, FailedWriteSaysWhyAndLeavesWhatIsNotARegularFile) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    std::vector<uint32_t> px(64u * 64u, 0xFF102030);
    errno = 0;
    // This device opens normally and fails writes with ENOSPC, so the error arises after the open,
    // and errno must survive the writer's cleanup.
    EXPECT_FALSE(png_write_page("/dev/full", px.data(), 64, 64, 64));
    EXPECT_EQ(errno, ENOSPC);
    struct stat st {};
    // Cleanup that unlinked whatever path it was given could remove the device node when run as
    // root.
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

} // namespace

// The PNG writer read back by libpng: every pixel as written, alpha composited over black, and a
// flat screen small enough to commit.
#include "emu/png.h"
#include "png_read.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class PngTest : public ::testing::Test {
  protected:
    std::string path = "/tmp/pelian_png_test_" + std::to_string(getpid()) + ".png";
    void TearDown() override { unlink(path.c_str()); }
};

TEST_F(PngTest, PageRoundTripsThroughLibpngWithAlphaOverBlack) {
    // Odd width, a stride wider than the image, every filter's favourite content: flat areas,
    // a vertical gradient, noise, and alpha values from 0 to 255.
    const int w = 301, h = 97, stride = 320;
    std::vector<uint32_t> px(static_cast<size_t>(stride) * h, 0xDEADBEEF);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint32_t c = 0xFF1A2230;
            if (y >= 20 && y < 40) c = 0xFF000000u | (y * 6u) << 16 | x;
            if (y >= 40 && y < 60) c = seed;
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
            ASSERT_EQ(p[0], (((c >> 16) & 0xFF) * a + 127) / 255) << x << "," << y;
            ASSERT_EQ(p[1], (((c >> 8) & 0xFF) * a + 127) / 255) << x << "," << y;
            ASSERT_EQ(p[2], ((c & 0xFF) * a + 127) / 255) << x << "," << y;
        }
    // Alpha 0 is black, 255 is the colour itself.
    EXPECT_EQ(img.at(0, 70)[0], 0);
    EXPECT_EQ(img.at(255, 70)[0], 255);
    EXPECT_EQ(img.at(255, 70)[2], 0x40);
}

TEST_F(PngTest, RgbRoundTripsIncludingOnePixelImages) {
    for (int w : {1, 2, 3, 1000}) {
        for (int h : {1, 2, 70}) {
            std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
            for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 13);
            ASSERT_TRUE(png_write_rgb(path.c_str(), rgb.data(), w, h));
            RgbImage img;
            ASSERT_TRUE(png_read_rgb(path, &img)) << w << "x" << h;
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
    EXPECT_LT(st.st_size, 100 * 1024);
    RgbImage img;
    ASSERT_TRUE(png_read_rgb(path, &img));
    EXPECT_EQ(img.at(1919, 1079)[2], 48);
    EXPECT_EQ(img.at(66, 130)[1], 217);
}

TEST_F(PngTest, RefusesWhatItCannotWrite) {
    uint32_t px[4] = {};
    EXPECT_FALSE(png_write_page("/nonexistent-dir/x.png", px, 2, 2, 2));
    EXPECT_FALSE(png_write_page(path.c_str(), px, 2, 0, 2));
    EXPECT_FALSE(png_write_page(path.c_str(), px, 1, 2, 2)); // stride narrower than the image
    EXPECT_FALSE(png_write_page(path.c_str(), px, PNG_MAX_WIDTH + 1, PNG_MAX_WIDTH + 1, 1));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

} // namespace

/*
 * Turns screens and PNG files into one packed RGB form and compares them pixel by pixel. Alpha is
 * folded away when a page is converted, and files that would need converting are refused, so a
 * byte comparison is exact. The difference picture relies on the same size check and masks as the
 * comparison.
 */
#include "testkit/image.h"

#include "emu/png.h"

#include <cstring>
#include <png.h>

namespace {

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// Boxes may overlap, as the first hit decides; one with x0 equal to x1 covers nothing.
bool inside(const std::vector<ImageBox>& boxes, int x, int y) {
    for (const ImageBox& b : boxes)
        if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return true;
    return false;
}

} // namespace

RgbImage image_from_argb(const uint32_t* pixels, int stride, int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // stride counts pixels and may exceed width; the padding at each row's end is skipped,
            // as the output is packed.
            uint32_t rgb = png_over_black(pixels[static_cast<size_t>(y) * stride + x]);
            uint8_t* p = &image.rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(rgb >> 16);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb);
        }
    return image;
}

bool png_read_rgb(const std::string& path, RgbImage* image, std::string* why) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&im, path.c_str()))
        return fail(why, path + ": " + im.message);
    // Only the header has been read so far, and format describes the file's own layout, so a
    // palette, grey, 16-bit or alpha file fails this one test.
    if (im.format != PNG_FORMAT_RGB) {
        // The finishing read would release libpng's state, but this path never reaches it.
        png_image_free(&im);
        return fail(why, path + ": not an 8-bit RGB PNG without alpha");
    }
    image->rgb.assign(PNG_IMAGE_SIZE(im), 0);
    if (!png_image_finish_read(&im, nullptr, image->rgb.data(), 0, nullptr))
        return fail(why, path + ": " + im.message);
    image->width = static_cast<int>(im.width);
    image->height = static_cast<int>(im.height);
    return true;
}

bool png_write_image(const std::string& path, const RgbImage& image) {
    return png_write_rgb(path.c_str(), image.rgb.data(), image.width, image.height);
}

ImageDiff image_compare(const RgbImage& got, const RgbImage& want,
                        const std::vector<ImageBox>& masks) {
    ImageDiff d;
    // The byte counts are compared too, because at() indexes rgb without a bounds check.
    d.same_size =
        got.width == want.width && got.height == want.height && got.rgb.size() == want.rgb.size();
    if (!d.same_size) return d;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            if (std::memcmp(got.at(x, y), want.at(x, y), 3) == 0 || inside(masks, x, y)) continue;
            if (d.differing++ == 0) d.first_x = x, d.first_y = y;
        }
    return d;
}

bool png_write_difference(const std::string& path, const RgbImage& got, const RgbImage& want,
                          const std::vector<ImageBox>& masks) {
    if (!image_compare(got, want).same_size) return false;
    // Starting from a copy of want lets the last branch dim in place: a byte of 200 becomes 50.
    RgbImage diff = want;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            uint8_t* o = &diff.rgb[(static_cast<size_t>(y) * got.width + x) * 3];
            if (inside(masks, x, y)) {
                o[0] = 0x10, o[1] = 0x10, o[2] = 0x50;
            } else if (std::memcmp(got.at(x, y), want.at(x, y), 3) != 0) {
                o[0] = 0xFF, o[1] = 0x00, o[2] = 0xFF;
            } else {
                o[0] /= 4, o[1] /= 4, o[2] /= 4;
            }
        }
    return png_write_image(path, diff);
}

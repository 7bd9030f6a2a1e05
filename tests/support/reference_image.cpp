#include "reference_image.h"

#include "emu/png.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PELIAN_REFERENCE_DIR
#error "PELIAN_REFERENCE_DIR: the folder of the committed references"
#endif
#ifndef PELIAN_REFERENCE_OUT
#error "PELIAN_REFERENCE_OUT: where mismatching images are written"
#endif

namespace {

bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

std::string hex_rgb(const uint8_t* p) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p[0], p[1], p[2]);
    return buf;
}

bool make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace

const char* reference_dir() {
    return PELIAN_REFERENCE_DIR;
}

const char* reference_output_dir() {
    static std::string dir;
    if (dir.empty()) {
        const char* env = std::getenv("PELIAN_REFERENCE_OUT");
        dir = env && *env ? env : PELIAN_REFERENCE_OUT;
        make_dirs(dir);
    }
    return dir.c_str();
}

bool reference_update_requested() {
    const char* env = std::getenv("PELIAN_UPDATE_REFERENCES");
    return env && *env && std::strcmp(env, "0") != 0;
}

bool png_read_rgb(const std::string& path, std::vector<uint8_t>* rgb, int* width, int* height,
                  std::string* why) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&im, path.c_str()))
        return fail(why, path + ": " + im.message);
    // Anything else would be converted on the way in, and the comparison would not be exact.
    if (im.format != PNG_FORMAT_RGB) {
        png_image_free(&im);
        return fail(why, path + ": not an 8-bit RGB PNG without alpha");
    }
    rgb->assign(PNG_IMAGE_SIZE(im), 0);
    if (!png_image_finish_read(&im, nullptr, rgb->data(), 0, nullptr))
        return fail(why, path + ": " + im.message);
    *width = static_cast<int>(im.width);
    *height = static_cast<int>(im.height);
    return true;
}

::testing::AssertionResult page_matches_reference(const std::string& name, const uint32_t* pixels,
                                                  int stride, int width, int height) {
    const std::string ref = std::string(reference_dir()) + "/" + name + ".png";
    const std::string out = reference_output_dir();
    const std::string actual_path = out + "/" + name + ".actual.png";
    const std::string diff_path = out + "/" + name + ".diff.png";
    // Images of an earlier failure would mislead whoever looks in the folder.
    ::unlink(actual_path.c_str());
    ::unlink(diff_path.c_str());

    std::vector<uint8_t> want;
    int ref_w = 0, ref_h = 0;
    std::string why;
    bool have = png_read_rgb(ref, &want, &ref_w, &ref_h, &why);

    std::vector<uint8_t> got(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = png_over_black(pixels[size_t(y) * stride + x]);
            uint8_t* p = &got[(size_t(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(rgb >> 16);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb);
        }

    long differing = 0;
    int first_x = -1, first_y = -1;
    if (have && ref_w == width && ref_h == height) {
        for (size_t i = 0; i < got.size(); i += 3)
            if (std::memcmp(&got[i], &want[i], 3) != 0 && differing++ == 0) {
                first_x = static_cast<int>(i / 3 % width);
                first_y = static_cast<int>(i / 3 / width);
            }
        if (differing == 0) return ::testing::AssertionSuccess();
    }

    if (reference_update_requested()) {
        if (!png_write_page(ref.c_str(), pixels, stride, width, height))
            return ::testing::AssertionFailure()
                   << "cannot write the reference " << ref << ": " << std::strerror(errno);
        std::fprintf(stderr, "reference: wrote %s\n", ref.c_str());
        return ::testing::AssertionSuccess();
    }

    auto failure = ::testing::AssertionFailure();
    if (!png_write_page(actual_path.c_str(), pixels, stride, width, height))
        return failure << "the page differs from " << ref << " and the actual image could not be "
                       << "written to " << actual_path << ": " << std::strerror(errno);
    if (!have)
        return failure << "no usable reference: " << why << "\n  actual image: " << actual_path
                       << "\n  a new reference is made on purpose with PELIAN_UPDATE_REFERENCES=1";
    if (ref_w != width || ref_h != height)
        return failure << "the reference " << ref << " is " << ref_w << "x" << ref_h
                       << ", the page " << width << "x" << height
                       << "\n  actual image: " << actual_path;

    std::vector<uint8_t> diff(got.size());
    for (size_t i = 0; i < got.size(); i += 3) {
        bool same = std::memcmp(&got[i], &want[i], 3) == 0;
        for (int k = 0; k < 3; ++k)
            diff[i + k] = same ? static_cast<uint8_t>(want[i + k] / 4) : (k == 1 ? 0 : 255);
    }
    bool diff_written = png_write_rgb(diff_path.c_str(), diff.data(), width, height);
    const size_t at = (size_t(first_y) * width + first_x) * 3;
    return failure << differing << " of " << long(width) * height << " pixels differ from " << ref
                   << " (the first at x " << first_x << ", y " << first_y << ": expected "
                   << hex_rgb(&want[at]) << ", got " << hex_rgb(&got[at]) << ")"
                   << "\n  actual image:     " << actual_path << "\n  difference image: "
                   << (diff_written ? diff_path : "(could not be written)");
}

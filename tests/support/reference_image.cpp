/*
 * Compares a rendered page with a stored PNG and, when they differ, either rewrites the reference
 * or leaves images that show the difference. The reference is decoded to RGB and the page
 * converted to the same form before the comparison. The update switch is looked at only after a
 * mismatch, so matching references are never rewritten. Otherwise the actual image is written
 * before the cause is sorted out, so a missing reference or a wrong size leaves one to look at
 * too.
 */
#include "reference_image.h"

#include "emu/png.h"
#include "testkit/image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PELIAN_REFERENCE_DIR
#error "PELIAN_REFERENCE_DIR: the folder of the committed references"
#endif
#ifndef PELIAN_REFERENCE_OUT
#error "PELIAN_REFERENCE_OUT: where mismatching images are written"
#endif

namespace {

std::string hex_rgb(const uint8_t* p) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p[0], p[1], p[2]);
    return buf;
}

// Creates each leading folder in turn: "a/b/c" tries "a", "a/b" and "a/b/c". Starting at 1 keeps
// the leading slash of an absolute path from yielding an empty name.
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
    // The folder is settled on the first call and kept, so a later change to the environment
    // variable has no effect.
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

::testing::AssertionResult page_matches_reference(const std::string& name, const uint32_t* pixels,
                                                  int stride, int width, int height) {
    const std::string ref = std::string(reference_dir()) + "/" + name + ".png";
    const std::string out = reference_output_dir();
    const std::string actual_path = out + "/" + name + ".actual.png";
    const std::string diff_path = out + "/" + name + ".diff.png";
    // Images of an earlier failure would mislead whoever looks in the folder.
    ::unlink(actual_path.c_str());
    ::unlink(diff_path.c_str());

    RgbImage want;
    std::string why;
    bool have = png_read_rgb(ref, &want, &why);
    const RgbImage got = image_from_argb(pixels, stride, width, height);
    const ImageDiff d = image_compare(got, want);
    // have is tested as well, because after a failed read want holds no reference to compare with.
    if (have && d.same_size && d.differing == 0) return ::testing::AssertionSuccess();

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
    // A difference image pairs pixels by position, so it is made only for equal sizes.
    if (!d.same_size)
        return failure << "the reference " << ref << " is " << want.width << "x" << want.height
                       << ", the page " << width << "x" << height
                       << "\n  actual image: " << actual_path;

    bool diff_written = png_write_difference(diff_path, got, want);
    // Getting here means equal sizes and at least one differing pixel, so first_x and first_y name
    // a real position. The product is taken as long, such as 2073600 for 1920 by 1080.
    return failure << d.differing << " of " << long(width) * height << " pixels differ from " << ref
                   << " (the first at x " << d.first_x << ", y " << d.first_y << ": expected "
                   << hex_rgb(want.at(d.first_x, d.first_y)) << ", got "
                   << hex_rgb(got.at(d.first_x, d.first_y)) << ")"
                   << "\n  actual image:     " << actual_path << "\n  difference image: "
                   << (diff_written ? diff_path : "(could not be written)");
}

#include "png_read.h"

#include <png.h>

bool png_read_rgb(const std::string& path, RgbImage* img) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&im, path.c_str())) return false;
    if (im.format != PNG_FORMAT_RGB) {
        png_image_free(&im);
        return false;
    }
    img->width = static_cast<int>(im.width);
    img->height = static_cast<int>(im.height);
    img->rgb.resize(PNG_IMAGE_SIZE(im));
    return png_image_finish_read(&im, nullptr, img->rgb.data(), 0, nullptr) != 0;
}

/*
 * Fills an RgbImage through the string-reporting overload, discarding its failure text.
 */
#include "png_read.h"

#include "reference_image.h"

bool png_read_rgb(const std::string& path, RgbImage* img) {
    std::string why;
    return png_read_rgb(path, &img->rgb, &img->width, &img->height, &why);
}

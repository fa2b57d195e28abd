// The part of libpng's simplified reading interface with which the script
// module reads its reference pictures, for the browser build, which has no
// libpng (emscripten's port is a download): web/png_web.cpp reads nothing,
// and a screen check against a reference picture reports that it cannot
// read the picture.
#pragma once

#include <cstddef>
#include <cstdint>

#define PNG_IMAGE_VERSION 1
#define PNG_FORMAT_GRAY 0

struct png_image {
    void *opaque;
    uint32_t version;
    uint32_t width;
    uint32_t height;
    uint32_t format;
};

#define PNG_IMAGE_SIZE(image) (size_t((image).width) * (image).height)

extern "C" {
int png_image_begin_read_from_file(png_image *image, const char *file_name);
int png_image_finish_read(png_image *image, const void *background, void *buffer, int32_t row_stride,
                          void *colormap);
void png_image_free(png_image *image);
}

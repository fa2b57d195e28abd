// Pictures of the screen: the framebuffer the screen shows, written as a
// PNG file of one bit a pixel, 1 white and 0 black, through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A black-and-white picture: width x height pixels, top row first, 1 white.
struct screenshot_picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> white;
};

// Writes the picture to path (a new file, an existing file written again, or
// a device or FIFO written into); false when it cannot be written whole. A
// file that this call made is then removed, and nothing else.
bool screenshot_save(const char *path);
// Writes any picture to path, as screenshot_save writes the screen's.
bool screenshot_save_picture(const char *path, const screenshot_picture &picture);
// Writes the picture to the first free name veltrin-0001.png,
// veltrin-0002.png, ... in the current folder; the name, or empty on failure.
std::string screenshot_save_numbered();

// Pictures of the screen: the framebuffer the screen shows, written as a
// PNG file of one bit a pixel, 1 white and 0 black, through libpng.
#pragma once

#include <string>

// Writes the picture to path, replacing the file; false when it cannot be
// written whole (nothing is then left at path).
bool screenshot_save(const char *path);
// Writes the picture to the first free name veltrin-0001.png,
// veltrin-0002.png, ... in the current folder; the name, or empty on failure.
std::string screenshot_save_numbered();

// The installed demo: `veltrin --demo` finds the demo system's boot image
// relative to the program itself, and keeps its disk image in the user's
// data folder.
#pragma once

#include <cstdint>
#include <string>

#include "startup.h"

inline constexpr uint64_t LAUNCH_DEMO_DISK_BYTES = 8 << 20;

// Storage for the paths the options then point at.
struct launch_paths {
    std::string image;
    std::string disk;
};

// Points options at the demo image and, unless one was given, at the demo's
// disk image, made on first use; runs headless without a display. False
// after printing why not.
bool launch_demo(startup_options *options, launch_paths *paths);

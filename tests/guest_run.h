// Runs guest images built by the project as whole emulator processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "test_files.h"

// Runs guest image `name` headless with extra arguments before the image.
// The image is copied into a private folder first, so that runs in parallel
// never share the wrapper that start-up writes beside the image.
inline process_result run_guest(const std::string &name, const std::vector<std::string> &extra_args = {},
                                const process_options &options = {}) {
    temp_dir dir;
    std::string image = dir.file(name + ".bin");
    std::filesystem::copy_file(guest_image(name), image);
    std::vector<std::string> argv = {veltrin_binary(), "--noscreen"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.push_back(image);
    return run_process(argv, options);
}

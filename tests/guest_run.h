// Runs guest images built by the project as whole emulator processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "test_files.h"

// The browser build's Node program, which takes the desktop program's
// command line (build/web/veltrin-node); empty where the page is not built.
inline std::string web_node_program() {
#ifdef VELTRIN_WEB_DIR
    return VELTRIN_WEB_DIR "/veltrin-node";
#else
    return "";
#endif
}

// Runs guest image `name` headless on a program (the desktop's, or the
// browser build's Node program) with extra arguments before the image.
// The image is copied into a private folder first, so that runs in parallel
// never share the wrapper that start-up writes beside the image.
inline process_result run_guest_on(const std::string &program, const std::string &name,
                                   const std::vector<std::string> &extra_args = {},
                                   const process_options &options = {}) {
    temp_dir dir;
    std::string image = dir.file(name + ".bin");
    std::filesystem::copy_file(guest_image(name), image);
    std::vector<std::string> argv = {program, "--noscreen"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.push_back(image);
    return run_process(argv, options);
}

inline process_result run_guest(const std::string &name, const std::vector<std::string> &extra_args = {},
                                const process_options &options = {}) {
    return run_guest_on(veltrin_binary(), name, extra_args, options);
}

// The desktop program, and the browser build's Node program where it is built.
inline std::vector<std::string> guest_programs() {
    std::vector<std::string> programs = {veltrin_binary()};
    if (!web_node_program().empty()) programs.push_back(web_node_program());
    return programs;
}

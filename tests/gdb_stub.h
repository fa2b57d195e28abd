// The emulator with its gdb stub as a process beside the test, and the real
// gdb-multiarch driven in batch mode against it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "test_files.h"
#include "x_session.h"

inline constexpr double GDB_TIMEOUT_S = 60 * BUILD_SLOWDOWN;

// veltrin --noscreen --gdb 0 [extra] <image>, with the port it listens on.
struct stub_machine {
    temp_dir dir;
    background_process veltrin;
    uint16_t port = 0;

    // Starts the image at path (copied first: start-up writes beside it);
    // false when the stub does not report its port.
    bool start(const std::string &image_path, const std::vector<std::string> &extra = {"--gdb-wait"}) {
        const std::string image = dir.file("image.bin");
        std::filesystem::copy_file(image_path, image);
        std::vector<std::string> argv = {veltrin_binary(), "--noscreen", "--gdb", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(image);
        const std::string prefix = "gdb: listening on 127.0.0.1:";
        if (!veltrin.start(argv, {}) || !veltrin.wait_for_error(prefix, GDB_TIMEOUT_S)) return false;
        const size_t at = veltrin.err().find(prefix) + prefix.size();
        if (!veltrin.wait_for_error("\n", GDB_TIMEOUT_S, at)) return false;
        port = uint16_t(std::stoi(veltrin.err().substr(at)));
        return port != 0;
    }
};

// The reason why gdb tests cannot run here, or empty.
inline std::string gdb_missing() { return find_program("gdb-multiarch").empty() ? "gdb-multiarch is not installed" : ""; }

// gdb-multiarch's command line: the program's symbols, the connection to
// the stub, then the commands in order.
inline std::vector<std::string> gdb_argv(const std::string &elf, uint16_t port, const std::vector<std::string> &commands) {
    std::vector<std::string> argv = {find_program("gdb-multiarch"), "-batch", "-nx",
                                     "-ex", "set architecture riscv:rv32",
                                     "-ex", "file " + elf,
                                     "-ex", "target remote 127.0.0.1:" + std::to_string(port)};
    for (const std::string &c : commands) {
        argv.push_back("-ex");
        argv.push_back(c);
    }
    return argv;
}

// Environment of gdb: no symbol server is asked.
inline const std::vector<std::string> GDB_ENV = {"DEBUGINFOD_URLS="};

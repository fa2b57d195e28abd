// Runs a program as a child process and captures what it prints.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>

struct process_result {
    int status = -1;      // exit status, or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct process_options {
    std::string stdin_data;
    double timeout_s = 60;
    std::string cwd;                    // empty: the test's own
    std::vector<std::string> env;       // extra NAME=value entries
    double interrupt_after_s = -1;      // send interrupt_signal after this many seconds (negative: never)
    int interrupt_signal = SIGINT;
    std::string kill_when_printed;      // send kill_signal once standard output holds this text (empty: never)
    int kill_signal = SIGKILL;
    std::function<void()> before_kill;  // run (if set) once that text is printed, before the signal is sent
};

// How many times slower the emulator runs in this build than in a plain one:
// time limits that assume a plain build's speed are stretched by it.
#if defined(__has_feature) && __has_feature(address_sanitizer)
inline constexpr double BUILD_SLOWDOWN = 4;
#else
inline constexpr double BUILD_SLOWDOWN = 1;
#endif

process_result run_process(const std::vector<std::string> &argv, const process_options &options = {});

// The emulator built with the tests.
inline std::string veltrin_binary() { return VELTRIN_BINARY; }
// A guest image built by the project, by name ("hello" gives <guest dir>/hello.bin).
inline std::string guest_image(const std::string &name) { return std::string(VELTRIN_GUEST_DIR) + "/" + name + ".bin"; }

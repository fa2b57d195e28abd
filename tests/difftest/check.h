// Building a generated program for both machines, running it under qemu's
// user-mode emulator (the oracle) and under veltrin, and comparing reports.
#pragma once

#include <string>
#include <vector>

#include "gen.h"
#include "run_modes.h"

struct difftest_tools {
    bool available = false;           // false: this build has no cross tools or no qemu
    std::string as, ld, objcopy, qemu;
    std::vector<std::string> emulator;  // veltrin and its options, before the image
    std::string linker_script;
    std::vector<std::string> common_objects;   // report code shared by both builds
    std::vector<std::string> veltrin_objects;  // serial output and semihosting exit
    std::vector<std::string> linux_objects;    // write and exit system calls
};

// The tools found when this build was configured.
difftest_tools difftest_default_tools();

// One way of running veltrin: its name and extra environment.
using difftest_mode = run_mode;

// The interpreter and the compiling tier, each with and without the
// translation passes.
std::vector<difftest_mode> difftest_default_modes();

// The program built for both machines into dir: the boot image for veltrin
// and the static Linux executable for qemu.
struct difftest_build {
    std::string image, linux_elf;
};
bool difftest_build_program(const difftest_tools &tools, const std::string &source, const std::string &dir,
                            difftest_build *build, std::string *error);

enum difftest_status {
    DIFFTEST_AGREE,
    DIFFTEST_MISMATCH,
    DIFFTEST_BROKEN,  // the program did not build or the oracle gave no full report
};

struct difftest_result {
    difftest_status status = DIFFTEST_BROKEN;
    std::string detail;  // the differences by mode, or what went wrong
};

difftest_result difftest_check(const difftest_tools &tools, const std::string &source,
                               const std::vector<difftest_mode> &modes);

// A report split into named fields; false unless it has exactly the fields
// a generated program reports, in order, followed by "end".
struct difftest_field {
    std::string name, value;
};
bool difftest_parse_report(const std::string &text, std::vector<difftest_field> *fields);

// Empty when the emulator's report equals the oracle's (which must be a
// full one); otherwise one line per difference.
std::string difftest_compare(const std::string &oracle, const std::string &emulator);

// Random guest programs for differential testing: seeded, reproducible
// RV32IMAF user-mode code that ends by reporting every register, fcsr and
// checksums of its data area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes of the data area that loads and stores stay inside; x31 points at
// its middle for the whole program.
inline constexpr int DIFFTEST_DATA_BYTES = 3072;
inline constexpr int DIFFTEST_DATA_WORDS = DIFFTEST_DATA_BYTES / 4;

// One piece of a program: assembly lines around nested pieces. Shrinking
// deletes removable items and replaces unwrappable ones by their children;
// either way the rest of the program stays valid.
struct difftest_item {
    std::vector<std::string> head;
    std::vector<difftest_item> children;
    std::vector<std::string> tail;
    bool removable = true;
    bool unwrappable = false;
};

struct difftest_program {
    uint64_t seed = 0;
    std::vector<difftest_item> setup;      // initial registers and fcsr
    std::vector<difftest_item> body;
    std::vector<difftest_item> functions;  // placed after the jump to the report
    std::vector<uint32_t> data;            // initial data area, DIFFTEST_DATA_WORDS words
};

struct difftest_options {
    int size = 160;          // instructions and patterns in the body and the functions, roughly
    bool float_ops = true;   // F instructions and fcsr accesses
};

difftest_program difftest_generate(uint64_t seed, const difftest_options &options = {});

// The program as assembly source for the shared linker script.
std::string difftest_render(const difftest_program &program);

// Assembly lines of the program, labels and directives included.
size_t difftest_line_count(const difftest_program &program);

// Start-up: the command line, the ELF wrapper of the boot image, and the
// creation of the hart with the board attached to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "riscv.h"
#include "trace.h"

inline constexpr uint32_t STARTUP_DEFAULT_BASE = 0x1000;
inline constexpr uint32_t STARTUP_SLICE_CYCLES = 20000;
inline constexpr uint32_t STARTUP_STACK_WORD = 8;        // guest address of the word the stack is placed by
inline constexpr uint32_t STARTUP_STACK_OFFSET = 0x8000; // the stack starts this far above that word's value
inline constexpr size_t WRAPPER_HEADER_SIZE = 84;        // ELF header and one program header
// Longest wrapper path; the loader's path clean-up, which considers 1024
// characters, then always sees the whole path.
inline constexpr size_t WRAPPER_PATH_MAX = 255;

inline constexpr int32_t STARTUP_SCALE_MAX = 4;

struct startup_options {
    const char *program = nullptr;         // argv[0], for the usage text
    uint32_t base = STARTUP_DEFAULT_BASE;  // load address and entry point
    const char *disk_path = nullptr;       // null: an SD card without an image
    bool noscreen = false;
    bool demo = false;                     // the installed demo instead of image_path
    int32_t scale = 1;                     // window pixels per screen pixel
    bool fullscreen = false;
    bool exit_code = false;                // the exit status follows the guest
    const char *image_path = nullptr;
    trace_options trace;  // --trace, --trace-from, --trace-count, --profile, --symbols
};

// What the command line asks for.
enum startup_outcome {
    startup_run,     // run the machine with the options
    startup_exit,    // done (help or version shown): exit with status 0
    startup_failed,  // refused after printing why: exit with status 1
};

// Parses the command line into options.
startup_outcome startup_parse(int argc, char **argv, startup_options *options);
// The wrapper's header for an image of length bytes placed at base.
void startup_wrapper_header(uint32_t base, uint32_t length, uint8_t header[WRAPPER_HEADER_SIZE]);
// Checks the image (a regular file that fits in memory at the load address)
// and writes "<image>.elf" beside it; false after printing why not, with no
// wrapper left that was begun.
bool startup_wrap_image(const startup_options &options, std::string *elf_path);
// Creates the hart from the wrapper into attr (which must outlive it),
// attaches the board and sets PC and stack pointer; null after printing why not.
rv_state *startup_create_machine(const startup_options &options, const char *elf_path, rv_attr *attr);

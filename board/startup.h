// Start-up: the command line, the ELF wrapper of the boot image, and the
// creation of the hart with the board attached to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "emulate.h"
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
inline constexpr int32_t STARTUP_PORT_MAX = 65535;
// Entries of a block from the step loop before the compiling tier compiles
// it and the blocks it leads to (measured: lower compiles the straight-line
// code of manyblocks, higher delays hot loops for nothing).
inline constexpr uint32_t STARTUP_JIT_THRESHOLD = 32;
// Longest --timeout, in seconds (about 31 years): its nanoseconds fit in 64 bits.
inline constexpr double STARTUP_TIMEOUT_MAX_S = 1e9;

struct startup_options {
    const char *program = nullptr;         // argv[0], for the usage text
    uint32_t base = STARTUP_DEFAULT_BASE;  // load address and entry point
    const char *disk_path = nullptr;       // null: an SD card without an image
    bool noscreen = false;
    bool demo = false;                     // the installed demo instead of image_path
    int32_t scale = 1;                     // window pixels per screen pixel
    bool fullscreen = false;
    bool exit_code = false;                // the exit status follows the guest
    bool dump_regs = false;                // the registers follow the report of a fault or a HALT
    uint64_t max_instructions = 0;         // the run ends after this many instructions; 0: no limit
    uint64_t timeout_ns = 0;               // the run ends after this long on the host clock; 0: no limit
    const char *serial_path = nullptr;     // where the guest's serial output goes; null or "-": standard output
    bool snapshot = false;                 // the disk image is only read; written blocks last for the run
    bool deterministic = false;            // the clocks count guest instructions, not host time
    const char *script_path = nullptr;     // commands that drive the run
    const char *report_path = nullptr;     // --report: the script's checks as JUnit XML
    bool keep_going = false;               // --keep-going: a failed expectation does not end the script
    const char *screenshot_on_exit = nullptr;  // PNG of the screen written when the run ends
    const char *record_path = nullptr;     // the window's input is written there as a script
    const char *image_path = nullptr;
    bool image_installed = false;          // the image lies in an installed tree: no wrapper beside it
    trace_options trace;  // --trace, --trace-from, --trace-count, --profile, --symbols
    int32_t gdb_port = -1;                 // --gdb: the port gdb connects to; -1: no stub
    bool gdb_wait = false;                 // --gdb-wait: hold before the first instruction
    bool jit = jit_built_in();             // --jit: hot blocks run compiled
};

// What the command line asks for.
enum startup_outcome {
    startup_run,     // run the machine with the options
    startup_exit,    // done (help or version shown): exit with status 0
    startup_failed,  // refused after printing why: exit with status 1
};

// The wrapper of the boot image: written to a new file of its own, from
// which the hart is loaded; beside the image that file then becomes
// "<image>.elf", in the temporary folder it is removed.
struct startup_wrapper {
    std::string path;         // "<image>.elf"
    std::string written_path; // the new file holding the wrapper
    bool beside_image = false;  // written_path lies in the image's folder
};

// Parses the command line into options.
startup_outcome startup_parse(int argc, char **argv, startup_options *options);
// The wrapper's header for an image of length bytes placed at base.
void startup_wrapper_header(uint32_t base, uint32_t length, uint8_t header[WRAPPER_HEADER_SIZE]);
// Checks the image (a regular file that fits in memory at the load address)
// and writes its wrapper to a new file beside it, or in the temporary folder
// when the image's folder cannot take it; false after printing why not, with
// no wrapper left that was begun.
bool startup_wrap_image(const startup_options &options, startup_wrapper *wrapper);
// Removes the written wrapper of a start-up that fails before the machine is made.
void startup_discard_wrapper(const startup_wrapper &wrapper);
// Creates the hart from the written wrapper into attr (which must outlive
// it), puts the wrapper in place, attaches the board and sets PC and stack
// pointer; null after printing why not.
rv_state *startup_create_machine(const startup_options &options, const startup_wrapper &wrapper, rv_attr *attr);

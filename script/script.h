// Scripted runs: a text file of commands that drive the guest's keyboard and
// mouse at points of its run, wait for its serial output and look at its
// screen; a clock derived from the instruction count, so that runs repeat
// exactly; and a picture of the screen when a run ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Guest instructions per millisecond of the deterministic clock: at full
// speed the guest sees roughly real time.
inline constexpr uint64_t SCRIPT_CYCLES_PER_MS = 100000;
// How long wait-serial waits unless the script says otherwise.
inline constexpr uint32_t SCRIPT_WAIT_SERIAL_MS = 10000;
// How long type waits for the guest to read a character's scan codes,
// unless the script says otherwise.
inline constexpr uint32_t SCRIPT_TYPE_WAIT_MS = 10000;

enum script_verb : uint8_t {
    SCRIPT_AT,            // number[0] ms, from the start or (relative) from the command's start
    SCRIPT_WAIT_SERIAL,   // text; number[0] timeout in ms
    SCRIPT_KEY,           // number[0] SDL scan code: press and release
    SCRIPT_KEYDOWN,
    SCRIPT_KEYUP,
    SCRIPT_TYPE,          // text; number[0] timeout in ms
    SCRIPT_MOUSE,         // number[0] x, number[1] y
    SCRIPT_CLICK,         // number[0] mouse button 1, 2 or 3
    SCRIPT_SCREENSHOT,    // text: the file
    SCRIPT_EXPECT_PIXEL,  // number[0] x, number[1] y, number[2] 0 or 1
    SCRIPT_EXIT,          // number[0] exit status
    SCRIPT_VERB_COUNT
};

struct script_command {
    script_verb verb = SCRIPT_EXIT;
    int line = 0;
    bool relative = false;
    uint32_t number[3] = {};
    std::string text;
};

struct script_program {
    std::string path;
    std::vector<script_command> commands;
};

// A text from a script as a message shows it, on one line: control
// characters, NUL and backslashes escaped (\n, \t, \xNN, \\).
std::string script_shown(const std::string &text);
// The same in double quotes, with a quote inside as \".
std::string script_quoted(const std::string &text);
// "<path>:<line>: ", the start of every message about a script line.
std::string script_where(const std::string &path, int line);

// Parses a script; false with "<path>:<line>: <what>" in error.
bool script_parse(const std::string &path, const std::string &source, script_program *program, std::string *error);
// Reads and parses a script file; false after printing why not.
bool script_load(const char *path, script_program *program);

// Sets the time CSR and the board's millisecond clock to the deterministic
// clock of the instruction count.
void script_use_guest_clock();
// The deterministic clock's milliseconds at an instruction count.
uint32_t script_guest_ms(uint64_t cycle_count);

// Runs the program between the slices of the run loop (null: no script) and
// saves a picture of the screen when the run ends (null: none).
void script_install(script_program *program, const char *screenshot_on_exit);
// Bytes of serial output the runner holds for its wait-serial commands.
size_t script_serial_held();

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

// How long wait-screen and wait-pixel wait unless the script says otherwise.
inline constexpr uint32_t SCRIPT_WAIT_SCREEN_MS = 10000;

enum script_verb : uint8_t {
    SCRIPT_AT,            // number[0] ms, from the start or (relative) from the command's start
    SCRIPT_WAIT_SERIAL,   // text; number[0] timeout in ms
    SCRIPT_KEY,           // number[0] SDL scan code: press and release
    SCRIPT_KEYDOWN,
    SCRIPT_KEYUP,
    SCRIPT_TYPE,          // text; number[0] timeout in ms
    SCRIPT_MOUSE,         // number[0] x, number[1] y
    SCRIPT_CLICK,         // number[0] mouse button 1, 2 or 3
    SCRIPT_MOUSEDOWN,     // number[0] mouse button: pressed
    SCRIPT_MOUSEUP,       // number[0] mouse button: released
    SCRIPT_SCREENSHOT,    // text: the file
    SCRIPT_EXPECT_PIXEL,  // number[0] x, number[1] y, number[2] 0 or 1
    SCRIPT_EXIT,          // number[0] exit status
    SCRIPT_EXPECT_SCREEN, // text: the reference picture; number[0..3] the region x, y, w, h
    SCRIPT_WAIT_SCREEN,   // the same; number[4] timeout in ms
    SCRIPT_WAIT_PIXEL,    // number[0] x, number[1] y, number[2] 0 or 1, number[4] timeout in ms
    SCRIPT_CHECK,         // text: the name of the checks that follow
    SCRIPT_VERB_COUNT
};

// A picture a screen check compares with: the region of the screen it
// covers, and the reference's pixels there as the framebuffer holds them
// (rows bottom first, 32-pixel little-endian words, the leftmost pixel in
// bit 0, 1 white), with a mask of the region's pixels in each word.
struct script_reference {
    std::vector<uint32_t> words;  // region rows x words_per_row, top row first
    std::vector<uint32_t> mask;   // one row's words
    uint32_t first_word = 0;      // index of the row's first word in a framebuffer row
    uint32_t words_per_row = 0;
};

struct script_command {
    script_verb verb = SCRIPT_EXIT;
    int line = 0;
    bool relative = false;
    uint32_t number[5] = {};
    std::string text;
    std::string source;   // the line as written, blanks and comment aside
    size_t reference = 0; // a screen check's picture in script_program::references
};

struct script_program {
    std::string path;
    std::vector<script_command> commands;
    std::vector<script_reference> references;
};

// Whether a command is a check that a report lists, and whether its failure
// may let the script go on (--keep-going).
bool script_is_check(script_verb verb);
bool script_is_expectation(script_verb verb);

// A text from a script as a message shows it, on one line: control
// characters, NUL and backslashes escaped (\n, \t, \xNN, \\).
std::string script_shown(const std::string &text);
// The same in double quotes, with a quote inside as \".
std::string script_quoted(const std::string &text);
// "<path>:<line>: ", the start of every message about a script line.
std::string script_where(const std::string &path, int line);

// Parses a script; false with "<path>:<line>: <what>" in error.
bool script_parse(const std::string &path, const std::string &source, script_program *program, std::string *error);
// Reads and parses a script file and the reference pictures its screen
// checks name; false after printing why not.
bool script_load(const char *path, script_program *program);
// Reads the reference pictures of the screen checks; false after printing
// "<path>:<line>: <what>" for the first that cannot be used.
bool script_load_references(script_program *program);

// Whether the screen's region holds a screen check's reference; and when it
// does not, what differs ("<n> pixels differ, the first at (x, y): ..."),
// after writing the actual picture and the difference beside the reference.
bool script_screen_matches(const script_command &c, const script_reference &ref);
std::string script_screen_mismatch(const script_command &c, const script_reference &ref);

// Sets the time CSR and the board's millisecond clock to the deterministic
// clock of the instruction count.
void script_use_guest_clock();
// The deterministic clock's milliseconds at an instruction count.
uint32_t script_guest_ms(uint64_t cycle_count);

// Runs the program between the slices of the run loop (null: no script) and
// saves a picture of the screen when the run ends (null: none).
void script_install(script_program *program, const char *screenshot_on_exit);
// The report of a script's checks as JUnit XML (--report, null for none)
// and whether a failed expectation lets the script go on (--keep-going):
// both need a script; the report file is opened at once, before the guest
// starts. False after printing why they cannot be had.
bool script_check_options(const char *script_path, const char *report_path, bool keep_going);
// Bytes of serial output the runner holds for its wait-serial commands.
size_t script_serial_held();

// Recorded sessions (--record): what the window's user does, kept with the
// run's clock and written when the run ends as a script whose replay gives
// the guest the same input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen.h"

// One act of the window's user, at a time of the run's clock in ms.
struct record_act {
    screen_act_kind kind;
    uint16_t scancode;
    uint8_t button;
    int32_t x;
    int32_t y;
    std::string text;
    uint32_t ms;
};

// Longest pause between two keys of one typed run.
inline constexpr uint32_t RECORD_TYPING_GAP_MS = 1000;

// The script of a session: `at` before each command that comes later than
// the one before; a key's press and release as `key`, other presses and
// releases as `keydown` and `keyup`; runs of keys that type characters (with
// Left Shift around them where needed) as one `type`; of the mouse's moves
// only those a button or a key may see (the last before any other act, and
// every move while a button is held); a button's press and release with no
// move between as `click`, others as `mousedown` and `mouseup`. With
// end_ms, `at end_ms` and `exit` close it.
std::string script_record_text(const std::vector<record_act> &acts, const uint32_t *end_ms);

// Opens the file a session is written to; false after one line naming
// the option.
bool script_record_open(const char *path);
// Writes the session; the run ended at end_ms of its clock, and unless the
// guest ended it, the script ends the replay there too. False after
// printing why it could not be written.
bool script_record_finish(uint32_t end_ms, bool guest_ended);

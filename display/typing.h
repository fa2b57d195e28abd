// Text typed as key strokes on a US keyboard: the key and Shift state that
// give each character, and a queue that hands the characters out paced like
// typing, so that a guest reading its keyboard slowly loses none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A key that types a character: an SDL_Scancode value, pressed with or
// without Shift.
struct typing_key {
    uint16_t scancode;
    bool shift;
};

// The key for a character of the US layout (letters, digits, punctuation,
// space, newline as Enter, tab); false for a character without a key.
bool typing_key_for_char(char c, typing_key *out);

// The character a key types with or without Shift, as typing_key_for_char
// gives it that key; false for a key (or a Shift state) that types none.
bool typing_char_for_key(const typing_key &key, char *out);

// One press or release of a key (an SDL_Scancode value).
struct typing_stroke {
    uint16_t scancode;
    bool pressed;
};

// The Shift that typing presses: SDL's scan code of Left Shift.
inline constexpr uint16_t TYPING_SHIFT = 225;

// The strokes that type a key, in order: Shift down when needed, the key
// down and up, Shift up; returns how many (2 or 4).
int typing_strokes(const typing_key &key, typing_stroke out[4]);

// Least time between two typed characters.
inline constexpr uint32_t TYPING_PACE_MS = 8;

// Text waiting to be typed.
struct typing_queue {
    std::string text;
    size_t next = 0;       // index of the next character to type
    uint32_t due_ms = 0;   // the clock time from which it may be typed
};

// Appends text to the queue; the first character is due at once.
void typing_start(typing_queue &q, const char *text, uint32_t now_ms);
// True while characters wait.
bool typing_pending(const typing_queue &q);
// The next character's key once it is due (characters without a key are
// skipped); then the one after it is due TYPING_PACE_MS later. False when
// none is due yet or the text is done.
bool typing_take(typing_queue &q, uint32_t now_ms, typing_key *out);
// Milliseconds until the next character is due: 0 when it is due now,
// UINT32_MAX when nothing waits.
uint32_t typing_wait_ms(const typing_queue &q, uint32_t now_ms);

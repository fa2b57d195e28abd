// The Screen module: a 1-bit framebuffer in guest memory shown in an SDL2
// window, and the window's input turned into event codes and PS/2 scan codes.
// The functions are plain, undecorated and exported by the executable.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t screen_flag_words = 1;      // rows of little-endian words, LSB leftmost, 1 white
inline constexpr int32_t screen_flag_bottom_up = 2;  // framebuffer row 0 is the bottom screen row

// Event codes: kind in bits 31..24, value in bits 23..0; 0 means none.
inline constexpr uint32_t event_kind_shift = 24;
inline constexpr uint32_t event_value_mask = 0xFFFFFF;
inline constexpr uint32_t event_kind_motion = 1;
inline constexpr uint32_t event_kind_button_down = 2;
inline constexpr uint32_t event_kind_button_up = 3;
inline constexpr uint32_t event_kind_key_down = 4;
inline constexpr uint32_t event_kind_key_up = 5;
inline constexpr uint32_t event_kind_char = 6;

// Mouse buttons as button events number them (SDL's numbers), and their bits
// in GetMouseState's result, which the board's status word shows as they are.
inline constexpr uint8_t mouse_button_left = 1;
inline constexpr uint8_t mouse_button_middle = 2;
inline constexpr uint8_t mouse_button_right = 3;
inline constexpr uint8_t mouse_bit_left = 4;
inline constexpr uint8_t mouse_bit_middle = 2;
inline constexpr uint8_t mouse_bit_right = 1;

extern "C" {
void Screen$begin$();
int32_t Screen$Open(uint8_t *fb, int32_t fb_size, int32_t width, int32_t height, int32_t flags);
void Screen$Close();
void Screen$UpdateArea(int32_t x, int32_t y, int32_t w, int32_t h);
int32_t Screen$ProcessEvents(int32_t timeout_ms);
uint32_t Screen$NextEvent();
int32_t Screen$GetMouseState(int32_t *x, int32_t *y);
void Screen$SetCursor(uint8_t *data, int32_t w, int32_t h, int32_t hot_x, int32_t hot_y);
void Screen$SetCursorPos(int32_t x, int32_t y);
int32_t Screen$ShowCursor(int32_t on);
uint32_t Screen$GetTicks();
int32_t Screen$NextScanCode();
}

// How the next Open sizes the window: scale times the screen, or the whole
// display when fullscreen is set.
void screen_configure(int32_t scale, bool fullscreen);

// Nanoseconds on the Screen's clock, which starts on first use and needs no
// window; Screen$GetTicks gives its milliseconds.
uint64_t screen_clock_ns();

// Beyond the Screen$ functions: the framebuffer described without a window,
// read back pixel by pixel, and input that the program makes itself (a
// script), queued exactly as the window's events would be.

// Describes the framebuffer as Screen$Open does, without opening a window.
void screen_attach_framebuffer(uint8_t *fb, int32_t fb_size, int32_t width, int32_t height, int32_t flags);
// The pixel at (x, y) of the screen, counted from the top-left: 1 white,
// 0 black, -1 outside the framebuffer.
int screen_pixel_value(int32_t x, int32_t y);
// The SDL scan code of a key by its SDL name, case and spaces aside ("a",
// "Return", "F2", "LeftShift"); false when no key has that name.
bool screen_key_named(const char *name, uint16_t *scancode);
// The SDL name of the index-th key that has scan codes, from 0; null past the last.
const char *screen_key_name_at(size_t index);
// A press or release of a key given by its SDL scan code, with the symbol
// of the US keymap; false when it asks to quit (Ctrl+Q). Host keys act on it
// as on the window's.
bool screen_put_key(uint16_t scancode, bool pressed);
// The mouse moved to screen pixel (x, y), clamped to the screen.
void screen_put_motion(int32_t x, int32_t y);
// Mouse button 1 (left), 2 (middle) or 3 (right) pressed or released.
void screen_put_button(uint8_t button, bool pressed);
// Scan-code bytes the guest has not read yet.
int32_t screen_scan_codes_waiting();
// SDL's name of a key by its scan code ("A", "Left Shift", "Keypad Enter"),
// as screen_key_named takes it; null for a key the guest is never sent.
const char *screen_key_name(uint16_t scancode);

// The window's input as it reaches the guest, for a recorder: a key pressed
// or released, the mouse moved, a button pressed or released, or pasted text
// as its typing begins. Host keys and scripted input are not among them.
enum screen_act_kind : uint8_t {
    SCREEN_ACT_KEY_DOWN,     // scancode
    SCREEN_ACT_KEY_UP,       // scancode
    SCREEN_ACT_MOTION,       // x, y: the screen pixel, counted from the top-left
    SCREEN_ACT_BUTTON_DOWN,  // button: 1, 2 or 3
    SCREEN_ACT_BUTTON_UP,
    SCREEN_ACT_TYPE,         // text (characters without a key too), valid during the call
};

struct screen_act {
    screen_act_kind kind;
    uint16_t scancode;
    uint8_t button;
    int32_t x;
    int32_t y;
    const char *text;
};

// Calls observer with each of the window's acts, in order, as the window's
// events are taken; null (as at start) for none.
void screen_observe_window(void (*observer)(const screen_act &act));

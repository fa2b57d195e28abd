// The Screen module: a 1-bit framebuffer in guest memory shown in an SDL2
// window, and the window's input turned into event codes and PS/2 scan codes.
// The functions are plain, undecorated and exported by the executable.
#pragma once

#include <cstdint>

inline constexpr int32_t screen_flag_words = 1;      // rows of little-endian words, LSB leftmost, 1 white
inline constexpr int32_t screen_flag_bottom_up = 2;  // framebuffer row 0 is the bottom screen row

// Event codes: kind in bits 31..24, value in bits 23..0; 0 means none.
inline constexpr uint32_t event_kind_motion = 1;
inline constexpr uint32_t event_kind_button_down = 2;
inline constexpr uint32_t event_kind_button_up = 3;
inline constexpr uint32_t event_kind_key_down = 4;
inline constexpr uint32_t event_kind_key_up = 5;
inline constexpr uint32_t event_kind_char = 6;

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

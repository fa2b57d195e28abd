// The Screen module's state record and the parts of its work that need no
// window: converting framebuffer rows to pixels, the pending update
// rectangle, the input queues and tables, and the translation of one SDL
// event into input codes. The tests drive these directly.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "ring.h"
#include "screen.h"
#include "typing.h"

inline constexpr int32_t SCREEN_QUEUE_SIZE = 512;

inline constexpr uint32_t SCREEN_WHITE = 0xFFFFFFFF;  // ARGB8888
inline constexpr uint32_t SCREEN_BLACK = 0xFF000000;

inline constexpr uint8_t SCAN_EXTENDED = 0xE0;  // prefix of an extended key's bytes
inline constexpr uint8_t SCAN_BREAK = 0xF0;     // prefix of a key release's make code

struct screen_record {
    int32_t sdl_ready;  // SDL's video subsystem is up; never cleared
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    uint8_t *fb;        // the guest framebuffer, only read
    int32_t fb_size;
    int32_t width;
    int32_t height;
    int32_t flags;      // screen_flag_words, screen_flag_bottom_up
    uint32_t *pixels;   // width x height ARGB pixels, top row first
    int32_t dirty;      // an update is pending in dirty_rect
    SDL_Rect dirty_rect;
    SDL_Cursor *cursor;
    int32_t mouse_x;
    int32_t mouse_y;
    int32_t button_left;
    int32_t button_middle;
    int32_t button_right;
    int32_t ctrl_down;
    int32_t alt_down;
    ring_buffer<uint32_t, SCREEN_QUEUE_SIZE> event_queue;
    ring_buffer<uint8_t, SCREEN_QUEUE_SIZE> scan_queue;
    int32_t window_scale;        // the window's size in screen sizes when it opens
    int32_t fullscreen;          // open in full screen
    SDL_Rect view;               // where the picture lies in the window; empty: window pixels are screen pixels
    SDL_Scancode host_key_held;  // a host key whose release the guest must not see either
    int32_t entering;            // the pointer came into the window; SDL's report of where follows
    int32_t entry_held;          // the pointer rests where it came in, at entry_x, entry_y (screen pixels)
    int32_t entry_x;
    int32_t entry_y;
    int32_t covering;            // full screen without a window manager: the window covers the display
    SDL_Rect windowed;           // where the window was before it covered the display
    typing_queue typing;         // pasted text on its way to the scan-code queue
    size_t typing_shown;         // the pasted text up to here has been shown to the observer
    void (*observer)(const screen_act &act);  // sees the window's acts; null for none
    int32_t window_pass;         // the events being handled are the window's, not a script's
};

extern screen_record screen_state;

// Bytes per framebuffer row for a layout.
int32_t screen_row_stride(int32_t width, int32_t flags);
// Converts the framebuffer under dirty_rect into pixels; false when no row
// was converted.
bool screen_convert_area(screen_record &s);
// Adds a rectangle, clipped to the screen, to the pending update.
void screen_add_area(screen_record &s, int32_t x, int32_t y, int32_t w, int32_t h);

// The largest whole multiple of a width x height picture that fits in a
// window, centred; a window smaller than the picture gets it shrunk to fit,
// with its proportions.
SDL_Rect screen_fit_view(int32_t window_w, int32_t window_h, int32_t width, int32_t height);
// The screen pixel under a window pixel, clamped to the screen.
void screen_window_to_screen(const screen_record &s, int32_t *x, int32_t *y);
// Puts the scan codes of the next pasted character into the queue once it
// is due, the queue is empty (the guest has read what came before) and the
// user has let go of Ctrl and Alt.
void screen_type_due(screen_record &s, uint32_t now_ms);

// Empties both queues, the pasted text, and forgets the mouse, buttons, Ctrl and Alt.
void screen_reset_input(screen_record &s);
// The key code for an SDL key symbol, 0 for none.
uint32_t screen_key_code(SDL_Keycode sym);
// The PS/2 set-2 bytes for a press or release of a key; returns how many
// (0 for an unmapped key, at most 3).
int screen_scan_bytes(SDL_Scancode key, bool pressed, uint8_t bytes[3]);
// The character of a text-input event's text, 0 for none.
uint32_t screen_text_char(const char *text);

// What one ProcessEvents call has gathered so far.
struct screen_pass {
    int32_t produced;  // event codes made, dropped ones included
    bool moved;
    int32_t new_x;
    int32_t new_y;
};

// Handles one SDL event; false when it asks to quit.
bool screen_handle_event(screen_record &s, const SDL_Event &event, screen_pass &pass);
// Ends a pass: queues the folded motion and stores the new position; returns
// the number of codes produced.
int32_t screen_finish_pass(screen_record &s, screen_pass &pass);

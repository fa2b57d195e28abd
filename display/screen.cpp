// The Screen module over SDL2: one window, one renderer, one streaming
// texture, and a host image mirroring the guest's 1-bit framebuffer; window
// events become event codes and PS/2 set-2 scan-code bytes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <unistd.h>

#include "clock.h"
#include "screen_state.h"
#include "sdl.h"
#include "screenshot.h"
#include "window_manager.h"

// The one record behind the Screen$ entry points and the made-up input functions; the helpers that
// work on a screen get it by reference.
screen_record screen_state;

namespace {

constexpr const char *SCREEN_TITLE = "Veltrin Screen (SDL)";

// SDL's drivers that show nothing: chosen only when the user asks for them.
constexpr const char *SCREEN_INVISIBLE_DRIVERS[] = {"offscreen", "dummy"};

// Key codes of the keys that do not name themselves.
struct screen_key_entry {
    SDL_Keycode sym;
    uint32_t code;
};

// These codes start at 0x100, above the printable range, so they cannot collide with a key that is
// its own code.
constexpr screen_key_entry SCREEN_KEY_CODES[] = {
    {SDLK_BACKSPACE, 0x100}, {SDLK_TAB, 0x101},    {SDLK_RETURN, 0x102}, {SDLK_ESCAPE, 0x103},
    {SDLK_DELETE, 0x104},    {SDLK_LEFT, 0x105},   {SDLK_RIGHT, 0x106},  {SDLK_UP, 0x107},
    {SDLK_DOWN, 0x108},      {SDLK_LSHIFT, 0x110}, {SDLK_RSHIFT, 0x111}, {SDLK_LCTRL, 0x112},
    {SDLK_RCTRL, 0x113},     {SDLK_CAPSLOCK, 0x114},
};

// In this range SDL's key symbol equals the ASCII character, without Shift applied: the A key
// gives 'a', 0x61, whether Shift is held or not.
constexpr SDL_Keycode KEY_FIRST_PRINTABLE = 0x20;
constexpr SDL_Keycode KEY_LAST_PRINTABLE = 0x7E;

// PS/2 set-2 make codes; extended keys are sent with an E0 prefix. Each key
// also carries the symbol SDL's US keymap gives it and SDL's name for it,
// which scripted key strokes are made from.
struct screen_scan_entry {
    SDL_Scancode key;
    // Used for made-up key strokes only; events from the window bring the symbol of the user's own
    // keymap.
    SDL_Keycode sym;
    // A release sends the same byte after SCAN_BREAK.
    uint8_t make;
    bool extended;
    const char *name;
};

// Lookups go from host key to make code or from name to host key, so a make code may appear twice.
// Up and Keypad 8 are both 0x75 and differ by the E0 prefix, while the backslash and non-US hash
// keys both send a plain 0x5D. A key without a row sends no scan codes.
constexpr screen_scan_entry SCREEN_SCAN_CODES[] = {
    {SDL_SCANCODE_A, SDLK_a, 0x1C, false, "A"},
    {SDL_SCANCODE_B, SDLK_b, 0x32, false, "B"},
    {SDL_SCANCODE_C, SDLK_c, 0x21, false, "C"},
    {SDL_SCANCODE_D, SDLK_d, 0x23, false, "D"},
    {SDL_SCANCODE_E, SDLK_e, 0x24, false, "E"},
    {SDL_SCANCODE_F, SDLK_f, 0x2B, false, "F"},
    {SDL_SCANCODE_G, SDLK_g, 0x34, false, "G"},
    {SDL_SCANCODE_H, SDLK_h, 0x33, false, "H"},
    {SDL_SCANCODE_I, SDLK_i, 0x43, false, "I"},
    {SDL_SCANCODE_J, SDLK_j, 0x3B, false, "J"},
    {SDL_SCANCODE_K, SDLK_k, 0x42, false, "K"},
    {SDL_SCANCODE_L, SDLK_l, 0x4B, false, "L"},
    {SDL_SCANCODE_M, SDLK_m, 0x3A, false, "M"},
    {SDL_SCANCODE_N, SDLK_n, 0x31, false, "N"},
    {SDL_SCANCODE_O, SDLK_o, 0x44, false, "O"},
    {SDL_SCANCODE_P, SDLK_p, 0x4D, false, "P"},
    {SDL_SCANCODE_Q, SDLK_q, 0x15, false, "Q"},
    {SDL_SCANCODE_R, SDLK_r, 0x2D, false, "R"},
    {SDL_SCANCODE_S, SDLK_s, 0x1B, false, "S"},
    {SDL_SCANCODE_T, SDLK_t, 0x2C, false, "T"},
    {SDL_SCANCODE_U, SDLK_u, 0x3C, false, "U"},
    {SDL_SCANCODE_V, SDLK_v, 0x2A, false, "V"},
    {SDL_SCANCODE_W, SDLK_w, 0x1D, false, "W"},
    {SDL_SCANCODE_X, SDLK_x, 0x22, false, "X"},
    {SDL_SCANCODE_Y, SDLK_y, 0x35, false, "Y"},
    {SDL_SCANCODE_Z, SDLK_z, 0x1A, false, "Z"},
    {SDL_SCANCODE_1, SDLK_1, 0x16, false, "1"},
    {SDL_SCANCODE_2, SDLK_2, 0x1E, false, "2"},
    {SDL_SCANCODE_3, SDLK_3, 0x26, false, "3"},
    {SDL_SCANCODE_4, SDLK_4, 0x25, false, "4"},
    {SDL_SCANCODE_5, SDLK_5, 0x2E, false, "5"},
    {SDL_SCANCODE_6, SDLK_6, 0x36, false, "6"},
    {SDL_SCANCODE_7, SDLK_7, 0x3D, false, "7"},
    {SDL_SCANCODE_8, SDLK_8, 0x3E, false, "8"},
    {SDL_SCANCODE_9, SDLK_9, 0x46, false, "9"},
    {SDL_SCANCODE_0, SDLK_0, 0x45, false, "0"},
    {SDL_SCANCODE_RETURN, SDLK_RETURN, 0x5A, false, "Return"},
    {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0x76, false, "Escape"},
    {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0x66, false, "Backspace"},
    {SDL_SCANCODE_TAB, SDLK_TAB, 0x0D, false, "Tab"},
    {SDL_SCANCODE_SPACE, SDLK_SPACE, 0x29, false, "Space"},
    {SDL_SCANCODE_MINUS, SDLK_MINUS, 0x4E, false, "-"},
    {SDL_SCANCODE_EQUALS, SDLK_EQUALS, 0x55, false, "="},
    {SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, 0x54, false, "["},
    {SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, 0x5B, false, "]"},
    {SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, 0x5D, false, "\\"},
    {SDL_SCANCODE_NONUSHASH, SDLK_HASH, 0x5D, false, "#"},
    {SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 0x4C, false, ";"},
    {SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE, 0x52, false, "'"},
    {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0x0E, false, "`"},
    {SDL_SCANCODE_COMMA, SDLK_COMMA, 0x41, false, ","},
    {SDL_SCANCODE_PERIOD, SDLK_PERIOD, 0x49, false, "."},
    {SDL_SCANCODE_SLASH, SDLK_SLASH, 0x4A, false, "/"},
    {SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 0x58, false, "CapsLock"},
    {SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, 0x7E, false, "ScrollLock"},
    {SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, 0x77, false, "Numlock"},
    {SDL_SCANCODE_F1, SDLK_F1, 0x05, false, "F1"},
    {SDL_SCANCODE_F2, SDLK_F2, 0x06, false, "F2"},
    {SDL_SCANCODE_F3, SDLK_F3, 0x04, false, "F3"},
    {SDL_SCANCODE_F4, SDLK_F4, 0x0C, false, "F4"},
    {SDL_SCANCODE_F5, SDLK_F5, 0x03, false, "F5"},
    {SDL_SCANCODE_F6, SDLK_F6, 0x0B, false, "F6"},
    {SDL_SCANCODE_F7, SDLK_F7, 0x83, false, "F7"},
    {SDL_SCANCODE_F8, SDLK_F8, 0x0A, false, "F8"},
    {SDL_SCANCODE_F9, SDLK_F9, 0x01, false, "F9"},
    {SDL_SCANCODE_F10, SDLK_F10, 0x09, false, "F10"},
    {SDL_SCANCODE_F11, SDLK_F11, 0x78, false, "F11"},
    {SDL_SCANCODE_F12, SDLK_F12, 0x07, false, "F12"},
    {SDL_SCANCODE_INSERT, SDLK_INSERT, 0x70, true, "Insert"},
    {SDL_SCANCODE_HOME, SDLK_HOME, 0x6C, true, "Home"},
    {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0x7D, true, "PageUp"},
    {SDL_SCANCODE_DELETE, SDLK_DELETE, 0x71, true, "Delete"},
    {SDL_SCANCODE_END, SDLK_END, 0x69, true, "End"},
    {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0x7A, true, "PageDown"},
    {SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0x74, true, "Right"},
    {SDL_SCANCODE_LEFT, SDLK_LEFT, 0x6B, true, "Left"},
    {SDL_SCANCODE_DOWN, SDLK_DOWN, 0x72, true, "Down"},
    {SDL_SCANCODE_UP, SDLK_UP, 0x75, true, "Up"},
    {SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, 0x4A, true, "Keypad /"},
    {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0x5A, true, "Keypad Enter"},
    {SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 0x7C, false, "Keypad *"},
    {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0x7B, false, "Keypad -"},
    {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0x79, false, "Keypad +"},
    {SDL_SCANCODE_KP_1, SDLK_KP_1, 0x69, false, "Keypad 1"},
    {SDL_SCANCODE_KP_2, SDLK_KP_2, 0x72, false, "Keypad 2"},
    {SDL_SCANCODE_KP_3, SDLK_KP_3, 0x7A, false, "Keypad 3"},
    {SDL_SCANCODE_KP_4, SDLK_KP_4, 0x6B, false, "Keypad 4"},
    {SDL_SCANCODE_KP_5, SDLK_KP_5, 0x73, false, "Keypad 5"},
    {SDL_SCANCODE_KP_6, SDLK_KP_6, 0x74, false, "Keypad 6"},
    {SDL_SCANCODE_KP_7, SDLK_KP_7, 0x6C, false, "Keypad 7"},
    {SDL_SCANCODE_KP_8, SDLK_KP_8, 0x75, false, "Keypad 8"},
    {SDL_SCANCODE_KP_9, SDLK_KP_9, 0x7D, false, "Keypad 9"},
    {SDL_SCANCODE_KP_0, SDLK_KP_0, 0x70, false, "Keypad 0"},
    {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0x71, false, "Keypad ."},
    {SDL_SCANCODE_NONUSBACKSLASH, SDLK_BACKSLASH, 0x61, false, "NonUSBackslash"},
    {SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, 0x2F, true, "Application"},
    {SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0x14, false, "Left Ctrl"},
    {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0x12, false, "Left Shift"},
    {SDL_SCANCODE_LALT, SDLK_LALT, 0x11, false, "Left Alt"},
    {SDL_SCANCODE_LGUI, SDLK_LGUI, 0x1F, true, "Left GUI"},
    {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0x14, true, "Right Ctrl"},
    {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 0x59, false, "Right Shift"},
    {SDL_SCANCODE_RALT, SDLK_RALT, 0x11, true, "Right Alt"},
    {SDL_SCANCODE_RGUI, SDLK_RGUI, 0x27, true, "Right GUI"},
};

const screen_scan_entry *screen_scan_entry_of(SDL_Scancode key) {
    for (const screen_scan_entry &e : SCREEN_SCAN_CODES)
        if (e.key == key) return &e;
    return nullptr;
}

// Key names compare as SDL compares them, without case, and also without
// spaces, so that a script can write "Left Shift" as LeftShift.
bool screen_same_key_name(const char *a, const char *b) {
    // Spaces are skipped before each comparison, so their number and place do not matter, even at
    // the end: "Keypad 1" equals "keypad1".
    for (;; a++, b++) {
        while (*a == ' ') a++;
        while (*b == ' ') b++;
        // The terminator takes part in the comparison, so a name that is only the beginning of the
        // other fails here. The casts matter because tolower is undefined for negative char
        // values.
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
        if (!*a) return true;
    }
}

// Each coordinate gets 12 bits of a motion event, so 0 to 4095 can be represented.
constexpr uint32_t MOTION_FIELD_MASK = 0xFFF;
constexpr uint32_t CHAR_UNKNOWN = 0x3F;  // '?' for characters beyond two UTF-8 bytes

// The mask keeps a wide value from spilling into the bits of the kind.
uint32_t screen_event_code(uint32_t kind, uint32_t value) { return kind << event_kind_shift | (value & event_value_mask); }

void screen_queue_event(screen_record &s, screen_pass &pass, uint32_t kind, uint32_t value) {
    ring_put(s.event_queue, screen_event_code(kind, value));
    pass.produced++;
}

// Colour of pixel x of a framebuffer row: word mode reads the least
// significant bit first and shows 1 as white, byte mode the most
// significant bit first and shows 1 as black.
uint32_t screen_pixel(const uint8_t *row, int32_t x, int32_t flags) {
    // Eight pixels share a byte. Pixel 10 is in byte 1: word mode tests bit 2 of it, byte mode bit
    // 5.
    uint8_t byte = row[x >> 3];
    if (flags & screen_flag_words) return (byte >> (x & 7)) & 1 ? SCREEN_WHITE : SCREEN_BLACK;
    return (byte >> (7 - (x & 7))) & 1 ? SCREEN_BLACK : SCREEN_WHITE;
}

void screen_teardown(screen_record &s) {
    // Children go before their parents: the texture belongs to the renderer and the renderer to
    // the window. Null handles are skipped and the rest are cleared, so this also works on a
    // screen that Screen$Open set up only in part, and can be repeated. The framebuffer pointer
    // and the host image are left alone.
    if (s.texture) sdl.DestroyTexture(s.texture);
    if (s.renderer) sdl.DestroyRenderer(s.renderer);
    if (s.window) sdl.DestroyWindow(s.window);
    s.texture = nullptr;
    s.renderer = nullptr;
    s.window = nullptr;
}

// Shows the picture scaled into the window as it is now, on a black ground.
void screen_redraw(screen_record &s) {
    const SDL_Rect &r = s.dirty_rect;
    // The source pointer is the rectangle's top left pixel in the host image, and the pitch is a
    // whole image row, not the rectangle's width. With a width of 640 and a rectangle at (8, 2),
    // it starts 2 * 640 + 8 = 1288 pixels in. When nothing was converted, the texture keeps its
    // earlier contents and is still presented.
    if (screen_convert_area(s))
        sdl.UpdateTexture(s.texture, &r, s.pixels + static_cast<size_t>(r.y) * s.width + r.x, s.width * 4);
    int32_t window_w = s.width, window_h = s.height;
    sdl.GetRendererOutputSize(s.renderer, &window_w, &window_h);
    // Worked out again at each redraw, since the window may have changed size. The mapping of the
    // pointer in both directions relies on this rectangle matching what was last drawn.
    s.view = screen_fit_view(window_w, window_h, s.width, s.height);
    SDL_Rect whole = {0, 0, s.width, s.height};
    // Clears the whole window, so the borders around the picture turn black and nothing of an
    // earlier, larger view remains.
    sdl.RenderClear(s.renderer);
    sdl.RenderCopy(s.renderer, s.texture, &whole, &s.view);
    sdl.RenderPresent(s.renderer);
    // From here screen_add_area starts a new rectangle instead of growing the one just drawn.
    s.dirty = 0;
    s.dirty_rect = {0, 0, 0, 0};
}

// Shows a recorder what the window's user did.
void screen_observe(const screen_record &s, screen_act act) {
    if (s.observer && s.window_pass) s.observer(act);
}

// Queues the pass's folded motion, if it moved the mouse, and stores the new
// position.
void screen_flush_motion(screen_record &s, screen_pass &pass) {
    if (!pass.moved) return;
    if (pass.new_x != s.mouse_x || pass.new_y != s.mouse_y) {
        screen_queue_event(s, pass, event_kind_motion,
                           (pass.new_x & MOTION_FIELD_MASK) << 12 | (pass.new_y & MOTION_FIELD_MASK));
        screen_observe(s, {.kind = SCREEN_ACT_MOTION, .x = pass.new_x, .y = pass.new_y});
    }
    s.mouse_x = pass.new_x;
    s.mouse_y = pass.new_y;
    pass.moved = false;
}

// SDL reports where the pointer came into the window as a motion that moved
// nothing. The window may have opened or grown under a pointer at rest, which
// is no act of the user's: that place reaches the guest only once the pointer
// moves on or a button is pressed there.
void screen_handle_motion(screen_record &s, const SDL_MouseMotionEvent &e, screen_pass &pass) {
    int32_t x = e.x, y = e.y;
    screen_window_to_screen(s, &x, &y);
    s.entry_held = s.entering && e.xrel == 0 && e.yrel == 0;
    s.entering = 0;
    if (s.entry_held) {
        s.entry_x = x;
        s.entry_y = y;
        return;
    }
    pass.new_x = x;
    pass.new_y = y;
    pass.moved = true;
}

void screen_handle_button(screen_record &s, const SDL_MouseButtonEvent &e, screen_pass &pass) {
    if (s.entry_held) {
        // The guest sees the pointer where it is before it sees the button.
        pass.new_x = s.entry_x;
        pass.new_y = s.entry_y;
        pass.moved = true;
        s.entry_held = 0;
        screen_flush_motion(s, pass);
    }
    int32_t pressed = e.state == SDL_PRESSED;
    switch (e.button) {
    case mouse_button_left: s.button_left = pressed; break;
    case mouse_button_middle: s.button_middle = pressed; break;
    case mouse_button_right: s.button_right = pressed; break;
    default: return;
    }
    screen_queue_event(s, pass, pressed ? event_kind_button_down : event_kind_button_up, e.button);
    screen_observe(s, {.kind = pressed ? SCREEN_ACT_BUTTON_DOWN : SCREEN_ACT_BUTTON_UP, .button = e.button});
}

// Without a window manager nobody grants full screen (SDL would take the
// display's size for the window's while the window keeps its own): the
// window itself is made to cover the display, and later put back.
void screen_toggle_covering(screen_record &s) {
    SDL_Rect &w = s.windowed;
    if (s.covering) {
        sdl.SetWindowBordered(s.window, SDL_TRUE);
        sdl.SetWindowSize(s.window, w.w, w.h);
        sdl.SetWindowPosition(s.window, w.x, w.y);
        s.covering = 0;
        return;
    }
    SDL_Rect display;
    if (sdl.GetDisplayBounds(sdl.GetWindowDisplayIndex(s.window), &display) != 0) return;
    sdl.GetWindowPosition(s.window, &w.x, &w.y);
    sdl.GetWindowSize(s.window, &w.w, &w.h);
    sdl.SetWindowBordered(s.window, SDL_FALSE);
    sdl.SetWindowPosition(s.window, display.x, display.y);
    sdl.SetWindowSize(s.window, display.w, display.h);
    s.covering = 1;
}

bool screen_toggle_fullscreen(screen_record &s) {
    if (!s.window) return true;
    if (s.covering || !screen_window_managed(s.window)) {
        screen_toggle_covering(s);
        return true;
    }
    bool full = sdl.GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    sdl.SetWindowFullscreen(s.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    return true;
}

bool screen_paste(screen_record &s) {
    if (!s.window || !sdl.HasClipboardText()) return true;
    char *text = sdl.GetClipboardText();
    if (text) {
        if (!typing_pending(s.typing)) s.typing_shown = 0;
        typing_start(s.typing, text, Screen$GetTicks());
    }
    sdl.free(text);
    return true;
}

// The false travels up through screen_handle_key and screen_handle_event, and Screen$ProcessEvents
// turns it into -1.
bool screen_quit(screen_record &) { return false; }

bool screen_save_screenshot(screen_record &) {
    std::string name = screenshot_save_numbered();
    if (name.empty())
        fputs("cannot save a screenshot in the current folder\n", stderr);
    else
        fprintf(stderr, "screenshot saved as %s\n", name.c_str());
    // A failed screenshot is reported but does not end the run.
    return true;
}

// Keys held with Ctrl (and Alt where marked) that work the emulator; the
// guest sees neither their press nor their release. The action is false
// when it asks to quit.
struct screen_host_key {
    SDL_Keycode sym;
    bool alt;
    bool (*action)(screen_record &s);
};

constexpr screen_host_key SCREEN_HOST_KEYS[] = {
    {SDLK_f, true, screen_toggle_fullscreen},
    {SDLK_v, true, screen_paste},
    {SDLK_s, true, screen_save_screenshot},
    {SDLK_q, false, screen_quit},
};

const screen_host_key *screen_host_key_for(const screen_record &s, SDL_Keycode sym) {
    if (!s.ctrl_down) return nullptr;
    // An entry without alt ignores the state of Alt, so Ctrl+Alt+Q quits just as Ctrl+Q does.
    for (const screen_host_key &k : SCREEN_HOST_KEYS)
        if (k.sym == sym && (!k.alt || s.alt_down)) return &k;
    return nullptr;
}

// False for Ctrl+Q, which quits.
bool screen_handle_key(screen_record &s, const SDL_KeyboardEvent &e, screen_pass &pass) {
    bool pressed = e.state == SDL_PRESSED;
    SDL_Keycode sym = e.keysym.sym;
    if (sym == SDLK_LCTRL || sym == SDLK_RCTRL) s.ctrl_down = pressed;
    if (sym == SDLK_LALT || sym == SDLK_RALT) s.alt_down = pressed;
    if (pressed) {
        if (const screen_host_key *host = screen_host_key_for(s, sym)) {
            s.host_key_held = e.keysym.scancode;
            return host->action(s);
        }
    } else if (s.host_key_held != SDL_SCANCODE_UNKNOWN && e.keysym.scancode == s.host_key_held) {
        s.host_key_held = SDL_SCANCODE_UNKNOWN;
        return true;
    }
    if (uint32_t code = screen_key_code(sym))
        screen_queue_event(s, pass, pressed ? event_kind_key_down : event_kind_key_up, code);
    uint8_t bytes[3];
    int n = screen_scan_bytes(e.keysym.scancode, pressed, bytes);
    if (n > 0)
        screen_observe(s, {.kind = pressed ? SCREEN_ACT_KEY_DOWN : SCREEN_ACT_KEY_UP,
                           .scancode = static_cast<uint16_t>(e.keysym.scancode)});
    // Once the ring is full the rest of this key's bytes are dropped too.
    for (int i = 0; i < n && ring_put(s.scan_queue, bytes[i]); i++) {
    }
    return true;
}

// A window that was covered, minimised, restored or resized shows the whole
// picture again. False when the window is closed.
bool screen_handle_window(screen_record &s, const SDL_WindowEvent &e) {
    switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE: return false;
    case SDL_WINDOWEVENT_ENTER: s.entering = 1; return true;
    case SDL_WINDOWEVENT_LEAVE: s.entering = s.entry_held = 0; return true;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: screen_add_area(s, 0, 0, s.width, s.height); return true;
    default: return true;
    }
}

// Only the drivers SDL chose by itself are refused: SDL_VIDEODRIVER (or its
// hint) may ask for an invisible one on purpose.
bool screen_driver_refused() {
    if (sdl.GetHint(SDL_HINT_VIDEODRIVER)) return false;
    const char *driver = sdl.GetCurrentVideoDriver();
    for (const char *invisible : SCREEN_INVISIBLE_DRIVERS)
        if (driver && std::strcmp(driver, invisible) == 0) return true;
    return false;
}

// Standard error sent to a temporary file for a while.
struct screen_held_errors {
    int saved_fd;  // the real standard error; -1 when nothing is held
    FILE *file;
};

screen_held_errors screen_hold_errors() {
    fflush(stderr);
    FILE *file = tmpfile();
    int saved = file ? dup(STDERR_FILENO) : -1;
    if (saved < 0 || dup2(fileno(file), STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (file) fclose(file);
        return {-1, nullptr};
    }
    return {saved, file};
}

// Gives standard error back, with what was held written to it when shown.
void screen_release_errors(screen_held_errors held, bool shown) {
    if (held.saved_fd < 0) return;
    fflush(stderr);
    dup2(held.saved_fd, STDERR_FILENO);
    close(held.saved_fd);
    if (shown) {
        rewind(held.file);
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, held.file)) > 0;) fwrite(buf, 1, n, stderr);
    }
    fclose(held.file);
}

}  // namespace

uint64_t screen_clock_ns() {
    // Set on the first call, so time counts from there and not from the start of the program.
    static const uint64_t start = clock_monotonic_ns();
    return clock_monotonic_ns() - start;
}

int32_t screen_row_stride(int32_t width, int32_t flags) {
    if (width <= 0) return 0;
    // Word mode rounds down to whole 32-bit words, byte mode up to whole 16-bit units. A width of
    // 100 gives 12 bytes in word mode, which cover 96 pixels, and 14 bytes in byte mode. Word mode
    // gives 0 for widths under 32, so callers must rule that out before dividing by the stride.
    return (flags & screen_flag_words) ? width / 32 * 4 : (width + 15) / 16 * 2;
}

bool screen_convert_area(screen_record &s) {
    const SDL_Rect &r = s.dirty_rect;
    int32_t stride = screen_row_stride(s.width, s.flags);
    // Rejecting a zero stride here also protects the division below.
    if (!s.fb || !s.pixels || stride == 0 || r.w <= 0 || r.h <= 0) return false;
    // How many whole rows the framebuffer really holds, which may be fewer than the picture's
    // height.
    int32_t rows = s.fb_size / stride;
    // In word mode a width that is not a multiple of 32 leaves the last
    // columns without framebuffer bits: they keep their pixels.
    int32_t x_end = std::min({r.x + r.w, s.width, stride * 8});
    int32_t y_end = std::min(r.y + r.h, s.height);
    bool converted = false;
    for (int32_t y = std::max(r.y, 0); y < y_end; y++) {
        // The host image is kept top down whatever the guest's order: with a height of 480 and the
        // bottom-up flag, y 0 comes from row 479.
        int32_t source = (s.flags & screen_flag_bottom_up) ? s.height - 1 - y : y;
        // Picture rows that lie beyond the framebuffer's end are not read and keep their pixels.
        if (source >= rows) continue;
        const uint8_t *row = s.fb + static_cast<size_t>(source) * stride;
        uint32_t *out = s.pixels + static_cast<size_t>(y) * s.width;
        for (int32_t x = std::max(r.x, 0); x < x_end; x++) out[x] = screen_pixel(row, x, s.flags);
        converted = true;
    }
    return converted;
}

void screen_add_area(screen_record &s, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    // The far edges in 64 bits: x + w may not fit in 32.
    int32_t x0 = std::max(x, 0);
    int32_t y0 = std::max(y, 0);
    // Clipping moves the edges and not the origin alone: x = -5 with w = 20 covers 0 to 15, so 15
    // columns remain.
    int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + w, s.width));
    int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + h, s.height));
    if (x0 >= x1 || y0 >= y1) return;
    SDL_Rect &r = s.dirty_rect;
    // Several areas merge into the one box around them all, which may include pixels nobody
    // marked: {0, 0, 10, 10} and {100, 50, 20, 20} become {0, 0, 120, 70}. Since each area is
    // clipped first, the box stays inside the screen, which screen_redraw needs for its offset
    // into the host image.
    if (s.dirty) {
        int32_t left = std::min(r.x, x0);
        int32_t top = std::min(r.y, y0);
        x1 = std::max(r.x + r.w, x1);
        y1 = std::max(r.y + r.h, y1);
        x0 = left;
        y0 = top;
    }
    r = {x0, y0, x1 - x0, y1 - y0};
    s.dirty = 1;
}

void screen_reset_input(screen_record &s) {
    s.event_queue.count = s.event_queue.head = s.event_queue.tail = 0;
    s.scan_queue.count = s.scan_queue.head = s.scan_queue.tail = 0;
    s.mouse_x = s.mouse_y = 0;
    s.button_left = s.button_middle = s.button_right = 0;
    s.ctrl_down = s.alt_down = 0;
    s.host_key_held = SDL_SCANCODE_UNKNOWN;
    s.entering = s.entry_held = 0;
    s.typing = {};
    s.typing_shown = 0;
}

void screen_configure(int32_t scale, bool fullscreen) {
    // Both settings are read when a window is created, so a change shows at the next Screen$Open.
    screen_state.window_scale = scale;
    screen_state.fullscreen = fullscreen;
}

SDL_Rect screen_fit_view(int32_t window_w, int32_t window_h, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return {0, 0, 0, 0};
    // The picture grows by whole factors only, so that its pixels stay equal in size. A 640x480
    // picture in a 1500x1000 window gets factor 2 and is drawn 1280x960 at (110, 20).
    int32_t factor = std::min(window_w / width, window_h / height);
    int32_t w = width * factor, h = height * factor;
    // The window is smaller than the picture in some direction, so the picture shrinks by a
    // fraction, limited by the tighter side. For 640x480 in a 320x300 window the width decides:
    // 320x240 at (0, 30).
    if (factor < 1) {
        // Proportions compared in 64 bits: the products may not fit in 32.
        bool wide = int64_t{window_w} * height > int64_t{window_h} * width;
        w = wide ? static_cast<int32_t>(int64_t{window_h} * width / height) : window_w;
        h = wide ? window_h : static_cast<int32_t>(int64_t{window_w} * height / width);
    }
    return {(window_w - w) / 2, (window_h - h) / 2, w, h};
}

void screen_window_to_screen(const screen_record &s, int32_t *x, int32_t *y) {
    const SDL_Rect &v = s.view;
    // Without a view, the coordinates are taken as screen pixels and only clamped.
    if (v.w > 0 && v.h > 0) {
        // Rounded down also left of and above the picture, so that the
        // clamp below sees those pixels as outside.
        *x = static_cast<int32_t>(std::floor(double(*x - v.x) * s.width / v.w));
        *y = static_cast<int32_t>(std::floor(double(*y - v.y) * s.height / v.h));
    }
    *x = std::max(0, std::min(*x, s.width - 1));
    *y = std::max(0, std::min(*y, s.height - 1));
}

void screen_type_due(screen_record &s, uint32_t now_ms) {
    if (s.scan_queue.count != 0 || s.ctrl_down || s.alt_down) return;
    typing_key key;
    if (!typing_take(s.typing, now_ms, &key)) return;
    // A recorder is shown pasted text once its typing begins, with Ctrl and
    // Alt let go: from the character taken now on.
    if (s.observer && s.typing_shown < s.typing.text.size()) {
        std::string rest = s.typing.text.substr(std::max(s.typing_shown, s.typing.next - 1));
        s.observer({.kind = SCREEN_ACT_TYPE, .text = rest.c_str()});
        s.typing_shown = s.typing.text.size();
    }
    typing_stroke strokes[4];
    int n = typing_strokes(key, strokes);
    for (int i = 0; i < n; i++) {
        uint8_t bytes[3];
        int count = screen_scan_bytes(static_cast<SDL_Scancode>(strokes[i].scancode), strokes[i].pressed, bytes);
        for (int b = 0; b < count; b++) ring_put(s.scan_queue, bytes[b]);
    }
}

uint32_t screen_key_code(SDL_Keycode sym) {
    // The table is searched before the printable range; 0 at the end means that the key has no
    // code and queues no event.
    for (const screen_key_entry &e : SCREEN_KEY_CODES)
        if (e.sym == sym) return e.code;
    if (sym >= KEY_FIRST_PRINTABLE && sym <= KEY_LAST_PRINTABLE) return static_cast<uint32_t>(sym);
    return 0;
}

int screen_scan_bytes(SDL_Scancode key, bool pressed, uint8_t bytes[3]) {
    const screen_scan_entry *e = screen_scan_entry_of(key);
    if (!e) return 0;
    int n = 0;
    // The order is fixed by the PS/2 protocol: prefix, break, make. Releasing Up gives E0, the
    // break byte and 75, the longest case and the reason for three bytes.
    if (e->extended) bytes[n++] = SCAN_EXTENDED;
    if (!pressed) bytes[n++] = SCAN_BREAK;
    bytes[n++] = e->make;
    return n;
}

uint32_t screen_text_char(const char *text) {
    uint8_t b0 = static_cast<uint8_t>(text[0]);
    // An empty text gives 0 here, which the caller takes as no character.
    if (b0 < 0x80) return b0;
    // A two-byte sequence gives five bits and then six: C3 A9 becomes 3 << 6 | 0x29 = 0xE9, an e
    // with an acute accent. Only the first character of the text is looked at.
    if (b0 >= 0xC0 && b0 <= 0xDF) return (b0 & 0x1Fu) << 6 | (static_cast<uint8_t>(text[1]) & 0x3Fu);
    return CHAR_UNKNOWN;
}

bool screen_handle_event(screen_record &s, const SDL_Event &event, screen_pass &pass) {
    switch (event.type) {
    case SDL_QUIT:
    case SDL_APP_TERMINATING: return false;
    case SDL_WINDOWEVENT: return screen_handle_window(s, event.window);
    case SDL_MOUSEMOTION: screen_handle_motion(s, event.motion, pass); return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: screen_handle_button(s, event.button, pass); return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return screen_handle_key(s, event.key, pass);
    case SDL_TEXTINPUT:
        if (uint32_t c = screen_text_char(event.text.text)) screen_queue_event(s, pass, event_kind_char, c);
        return true;
    default: return true;
    }
}

int32_t screen_finish_pass(screen_record &s, screen_pass &pass) {
    screen_flush_motion(s, pass);
    return pass.produced;
}

void screen_attach_framebuffer(uint8_t *fb, int32_t fb_size, int32_t width, int32_t height, int32_t flags) {
    screen_record &s = screen_state;
    // The memory stays the caller's: it is read in place at each conversion and must remain valid
    // until it is replaced or the screen is closed. No window is needed for this.
    s.fb = fb;
    s.fb_size = fb_size;
    s.width = width;
    s.height = height;
    s.flags = flags;
}

int screen_pixel_value(int32_t x, int32_t y) {
    const screen_record &s = screen_state;
    int32_t stride = screen_row_stride(s.width, s.flags);
    // Reads the framebuffer itself, not the host image, so areas not yet redrawn count too. A zero
    // stride makes the limit for x zero, so the call ends here before the division below.
    if (!s.fb || x < 0 || y < 0 || x >= std::min(s.width, stride * 8) || y >= s.height) return -1;
    int32_t source = (s.flags & screen_flag_bottom_up) ? s.height - 1 - y : y;
    if (source >= s.fb_size / stride) return -1;
    // 1 is white and 0 black in both modes; -1 is kept for pixels with no framebuffer bits behind
    // them.
    return screen_pixel(s.fb + static_cast<size_t>(source) * stride, x, s.flags) == SCREEN_WHITE;
}

bool screen_key_named(const char *name, uint16_t *scancode) {
    for (const screen_scan_entry &e : SCREEN_SCAN_CODES) {
        // The first row that matches wins; without a match, *scancode is not written.
        if (!screen_same_key_name(e.name, name)) continue;
        *scancode = static_cast<uint16_t>(e.key);
        return true;
    }
    return false;
}

const char *screen_key_name_at(size_t index) {
    return index < std::size(SCREEN_SCAN_CODES) ? SCREEN_SCAN_CODES[index].name : nullptr;
}

// Made-up input takes the window's own path: one event, then the end of a
// pass, as if ProcessEvents had found just this event.
bool screen_put_key(uint16_t scancode, bool pressed) {
    screen_record &s = screen_state;
    const screen_scan_entry *entry = screen_scan_entry_of(static_cast<SDL_Scancode>(scancode));
    SDL_Event event = {};
    event.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    // A key missing from the table gets no symbol, so it has neither a key code nor scan bytes and
    // the guest sees nothing of it.
    event.key.keysym.sym = entry ? entry->sym : SDLK_UNKNOWN;
    // The pass starts at the present pointer position with no motion noted, so finishing it adds
    // no motion event.
    screen_pass pass = {0, false, s.mouse_x, s.mouse_y};
    // False means that the key was the one that quits, just as when it comes from the window.
    if (!screen_handle_event(s, event, pass)) return false;
    screen_finish_pass(s, pass);
    return true;
}

// In screen pixels already: no window view to map from.
void screen_put_motion(int32_t x, int32_t y) {
    screen_record &s = screen_state;
    // std::clamp needs a lower limit no greater than the upper one, so a screen of at least 1x1
    // must be attached first.
    screen_pass pass = {0, true, std::clamp(x, 0, s.width - 1), std::clamp(y, 0, s.height - 1)};
    screen_finish_pass(s, pass);
}

void screen_put_button(uint8_t button, bool pressed) {
    screen_record &s = screen_state;
    SDL_Event event = {};
    event.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    event.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    screen_pass pass = {0, false, s.mouse_x, s.mouse_y};
    // The result can be ignored, because button events do not ask to quit.
    screen_handle_event(s, event, pass);
    screen_finish_pass(s, pass);
}

int32_t screen_scan_codes_waiting() { return screen_state.scan_queue.count; }

const char *screen_key_name(uint16_t scancode) {
    const screen_scan_entry *e = screen_scan_entry_of(static_cast<SDL_Scancode>(scancode));
    return e ? e->name : nullptr;
}

void screen_observe_window(void (*observer)(const screen_act &act)) { screen_state.observer = observer; }

extern "C" {

// Nothing to set up here: the first Screen$Open loads and starts SDL.
void Screen$begin$() {}

int32_t Screen$Open(uint8_t *fb, int32_t fb_size, int32_t width, int32_t height, int32_t flags) {
    screen_record &s = screen_state;
    if (!s.sdl_ready) {
        if (!sdl_load()) return 0;
        // What SDL and its drivers print while they look for a display
        // (libwayland does when there is none) is shown only once one is found.
        screen_held_errors held = screen_hold_errors();
        if (sdl.Init(SDL_INIT_VIDEO) < 0) {
            screen_release_errors(held, false);
            fprintf(stderr, "SDL_Init failed: %s\n", sdl.GetError());
            return 0;
        }
        bool refused = screen_driver_refused();
        screen_release_errors(held, !refused);
        if (refused) {
            fprintf(stderr, "no display found (SDL chose its %s video driver); --noscreen runs without a window\n",
                    sdl.GetCurrentVideoDriver());
            return 0;
        }
        s.sdl_ready = 1;
    }
    screen_teardown(s);
    screen_attach_framebuffer(fb, fb_size, width, height, flags);
    int32_t scale = std::max(s.window_scale, 1);
    s.window = sdl.CreateWindow(SCREEN_TITLE, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width * scale,
                                height * scale, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!s.window) {
        sdl.Log("Cannot create window: %s", sdl.GetError());
        return 0;
    }
    s.renderer = sdl.CreateRenderer(s.window, -1, SDL_RENDERER_ACCELERATED);
    if (!s.renderer) {
        sdl.Log("Cannot create renderer: %s", sdl.GetError());
        screen_teardown(s);
        return 0;
    }
    s.texture = sdl.CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!s.texture) {
        sdl.Log("Cannot create texture: %s", sdl.GetError());
        screen_teardown(s);
        return 0;
    }
    // Scaled pixels stay sharp.
    sdl.SetTextureScaleMode(s.texture, SDL_ScaleModeNearest);
    // SDL made a texture of this size, so both are positive. Without a host
    // image the screen stays open and nothing is converted.
    free(s.pixels);
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    s.pixels = static_cast<uint32_t *>(malloc(bytes));
    if (s.pixels) memset(s.pixels, 0xFF, bytes);
    screen_reset_input(s);
    s.view = {0, 0, width * scale, height * scale};
    s.dirty = 1;
    s.dirty_rect = {0, 0, width, height};
    // Full screen from a window, as Ctrl+Alt+F makes it, which also gives
    // that window back.
    s.covering = 0;
    if (s.fullscreen) screen_toggle_fullscreen(s);
    return 1;
}

void Screen$Close() {
    screen_record &s = screen_state;
    // SDL itself stays loaded, so the screen can be opened again. The framebuffer is forgotten but
    // not freed, as it belongs to the caller, while the host image and the cursor are this
    // module's own.
    screen_teardown(s);
    free(s.pixels);
    s.pixels = nullptr;
    if (s.cursor) sdl.FreeCursor(s.cursor);
    s.cursor = nullptr;
    s.fb = nullptr;
    s.fb_size = 0;
}

// Only marks the area; it reaches the window in the next Screen$ProcessEvents.
void Screen$UpdateArea(int32_t x, int32_t y, int32_t w, int32_t h) { screen_add_area(screen_state, x, y, w, h); }

int32_t Screen$ProcessEvents(int32_t timeout_ms) {
    screen_record &s = screen_state;
    if (!s.window) return -1;
    screen_type_due(s, Screen$GetTicks());
    if (s.dirty) screen_redraw(s);
    SDL_Event event;
    if (!(timeout_ms > 0 ? sdl.WaitEventTimeout(&event, timeout_ms) : sdl.PollEvent(&event))) return 0;
    screen_pass pass = {0, false, s.mouse_x, s.mouse_y};
    s.window_pass = 1;
    bool quit = false;
    do {
        quit = !screen_handle_event(s, event, pass);
    } while (!quit && sdl.PollEvent(&event));
    int32_t produced = quit ? -1 : screen_finish_pass(s, pass);
    s.window_pass = 0;
    if (quit) return -1;
    // What the window's events asked to show again.
    if (s.dirty) screen_redraw(s);
    return produced;
}

uint32_t Screen$NextEvent() {
    uint32_t code;
    return ring_take(screen_state.event_queue, code) ? code : 0;
}

int32_t Screen$NextScanCode() {
    uint8_t byte;
    // -1 marks an empty queue, since 0 to 255 are all possible bytes.
    return ring_take(screen_state.scan_queue, byte) ? byte : -1;
}

int32_t Screen$GetMouseState(int32_t *x, int32_t *y) {
    const screen_record &s = screen_state;
    // Either pointer may be null. The position is the one stored at the end of the last pass that
    // moved the pointer, in screen pixels.
    if (x) *x = s.mouse_x;
    if (y) *y = s.mouse_y;
    return (s.button_left ? mouse_bit_left : 0) | (s.button_middle ? mouse_bit_middle : 0) |
           (s.button_right ? mouse_bit_right : 0);
}

// The cursor operations need SDL, which is loaded by the first Open: before
// it they do nothing.
void Screen$SetCursor(uint8_t *data, int32_t w, int32_t h, int32_t hot_x, int32_t hot_y) {
    screen_record &s = screen_state;
    if (!s.sdl_ready) return;
    if (s.cursor) sdl.FreeCursor(s.cursor);
    s.cursor = nullptr;
    // The same bits serve as image and mask, which in SDL makes set bits black and clear bits
    // transparent, so such a cursor has no white pixels.
    if (w > 0 && h > 0 && data) s.cursor = sdl.CreateCursor(data, data, w, h, hot_x, hot_y);
    // A cursor SDL refused leaves the system's arrow too.
    sdl.SetCursor(s.cursor ? s.cursor : sdl.GetDefaultCursor());
}

// (x, y) is a screen pixel, the window pixel under it at scale 1.
void Screen$SetCursorPos(int32_t x, int32_t y) {
    const screen_record &s = screen_state;
    if (!s.window) return;
    if (s.view.w > 0 && s.view.h > 0 && s.width > 0 && s.height > 0) {
        // The reverse of screen_window_to_screen. With a 640 pixel wide screen shown 1280 wide at
        // x 110, screen x 10 becomes 110 + 10 * 1280 / 640 = 130. The product is taken in 64 bits
        // because x comes unchecked from the caller.
        x = s.view.x + static_cast<int32_t>(int64_t{x} * s.view.w / s.width);
        y = s.view.y + static_cast<int32_t>(int64_t{y} * s.view.h / s.height);
    }
    sdl.WarpMouseInWindow(s.window, x, y);
}

int32_t Screen$ShowCursor(int32_t on) {
    if (!screen_state.sdl_ready) return 0;
    return sdl.ShowCursor(on ? SDL_ENABLE : SDL_DISABLE);
}

// The 32-bit count wraps to 0 after about 49.7 days, so times should be compared by unsigned
// difference.
uint32_t Screen$GetTicks() { return uint32_t(screen_clock_ns() / CLOCK_NS_PER_MS); }

}  // extern "C"

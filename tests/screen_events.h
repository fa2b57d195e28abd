// SDL events as a window would deliver them, and the Screen module brought
// up on SDL's dummy video driver, so that tests need no display.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "screen_state.h"

inline SDL_Event motion_event(int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

inline SDL_Event button_event(uint8_t button, bool pressed) {
    SDL_Event e{};
    e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

inline SDL_Event key_event(SDL_Keycode sym, SDL_Scancode scancode, bool pressed) {
    SDL_Event e{};
    e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    return e;
}

inline SDL_Event text_event(const char *text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    return e;
}

inline SDL_Event window_event(uint8_t what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

inline SDL_Event plain_event(uint32_t type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

inline std::vector<uint32_t> drain_event_codes() {
    std::vector<uint32_t> codes;
    while (uint32_t c = Screen$NextEvent()) codes.push_back(c);
    return codes;
}

inline std::vector<int32_t> drain_scan_codes() {
    std::vector<int32_t> bytes;
    for (int32_t b; (b = Screen$NextScanCode()) >= 0;) bytes.push_back(b);
    return bytes;
}

// The dummy driver has no accelerated renderer; the software one stands in.
inline void use_dummy_video() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
}

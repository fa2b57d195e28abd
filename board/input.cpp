// The mouse and keyboard registers. Reading the status word drains the
// Screen's event queue for button changes and shows them one at a time, at
// least 30 ms apart, so that a click made between two reads still reaches
// the guest; it also moves one scan-code byte into the keyboard register.
#include "input.h"

#include <algorithm>

#include "board.h"
#include "screen.h"

namespace {

constexpr uint32_t BUTTON_PACE_MS = 30;  // least time between two shown button states

// Status word fields.
constexpr int STATUS_Y_SHIFT = 12;
constexpr int STATUS_BUTTONS_SHIFT = 24;
constexpr uint32_t STATUS_KEY_READY = 1u << 28;  // a byte waits in the keyboard register

constexpr int32_t MOUSE_MAX_X = static_cast<int32_t>(FB_WIDTH) - 1;
constexpr int32_t MOUSE_MAX_Y = FB_ROWS - 1;

// The bit of buttons_now and buttons_shown for a button number.
uint8_t input_button_bit(uint32_t number) {
    switch (number) {
    case mouse_button_left: return mouse_bit_left;
    case mouse_button_middle: return mouse_bit_middle;
    case mouse_button_right: return mouse_bit_right;
    default: return 0;
    }
}

// Button codes change buttons_now and queue the new state; other codes are
// of no use to the guest and are dropped.
void input_drain_events() {
    while (uint32_t code = Screen$NextEvent()) {
        uint32_t kind = code >> event_kind_shift;
        if (kind != event_kind_button_down && kind != event_kind_button_up) continue;
        uint8_t bit = input_button_bit(code & event_value_mask);
        if (kind == event_kind_button_down)
            board.buttons_now |= bit;
        else
            board.buttons_now &= static_cast<uint8_t>(~bit);
        ring_put(board.button_queue, board.buttons_now);
    }
}

void input_show_buttons(uint32_t now) {
    if (board.button_queue.count == 0) {
        board.buttons_shown = board.buttons_now;
    } else if (now - board.last_pop_ms >= BUTTON_PACE_MS) {
        board.last_pop_ms = now;
        ring_take(board.button_queue, board.buttons_shown);
    }
}

// The guest sees y counted from the bottom row.
uint32_t input_flip_y(int32_t y) {
    if (y < 0) return MOUSE_MAX_Y;
    if (y > MOUSE_MAX_Y) return 0;
    return static_cast<uint32_t>(MOUSE_MAX_Y - y);
}

// The status word for the pointer at x, y and the buttons and key held now.
uint32_t input_status_word(int32_t x, int32_t y) {
    uint32_t status = static_cast<uint32_t>(std::clamp(x, 0, MOUSE_MAX_X));
    status |= input_flip_y(y) << STATUS_Y_SHIFT;
    status |= static_cast<uint32_t>(board.buttons_shown) << STATUS_BUTTONS_SHIFT;
    if (board.key_pending) status |= STATUS_KEY_READY;
    return status;
}

}  // namespace

uint32_t input_read_status() {
    int32_t x = 0, y = 0;
    Screen$GetMouseState(&x, &y);
    input_drain_events();
    input_show_buttons(board_clock());
    if (!board.key_pending) {
        int32_t byte = Screen$NextScanCode();
        if (byte >= 0) {
            board.key_code = byte;
            board.key_pending = 1;
        }
    }
    return input_status_word(x, y);
}

uint32_t input_read_keyboard() {
    board.key_pending = 0;
    return input_peek_keyboard();
}

uint32_t input_peek_status() {
    int32_t x = 0, y = 0;
    Screen$GetMouseState(&x, &y);
    return input_status_word(x, y);
}

uint32_t input_peek_keyboard() { return static_cast<uint32_t>(board.key_code); }

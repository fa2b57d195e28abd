// The Screen's window events, event and scan-code queues and framebuffer
// updates, and the mouse and keyboard registers that drain them: arbitrary
// SDL events pushed into SDL's queue on the dummy video driver, taken by
// Screen$ProcessEvents, interleaved with register reads, direct queue reads,
// update rectangles and framebuffer contents.
//
// Input: a list of operations, each an operation byte followed by its
// operands (missing operand bytes read as 0).
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../screen_events.h"
#include "board.h"
#include "fuzz_input.h"
#include "input.h"
#include "screen_state.h"

namespace {

// One bit for each pixel: 1024 * 768 / 8 is 0x18000 bytes. The screen is given the pointer at
// start-up, so the vector must never be resized.
std::vector<uint8_t> framebuffer(0x18000);
// Moves only by operation 9 and restarts at 0 for each input, so a failing input replays with the
// same times.
uint32_t clock_ms;

uint32_t fake_clock() { return clock_ms; }

[[noreturn]] void fail(const char *format, uint32_t a = 0, uint32_t b = 0) {
    std::fprintf(stderr, format, a, b);
    std::fputc('\n', stderr);
    std::abort();
}

// Head and tail are equal both when the ring is empty and when it is full, so count has to agree
// with them. With N of 8, a head of 6 and a count of 3 the tail must be 1.
template <typename T, int32_t N>
void check_ring(const ring_buffer<T, N> &ring, const char *name) {
    if (ring.count < 0 || ring.count > N || ring.head < 0 || ring.head >= N || ring.tail < 0 || ring.tail >= N ||
        (ring.head + ring.count) % N != ring.tail)
        fail(name);
}

void check_state() {
    const screen_record &s = screen_state;
    check_ring(s.event_queue, "event queue");
    check_ring(s.scan_queue, "scan-code queue");
    if (s.mouse_x < 0 || s.mouse_x >= s.width || s.mouse_y < 0 || s.mouse_y >= s.height)
        fail("mouse at %d, %d", uint32_t(s.mouse_x), uint32_t(s.mouse_y));
    check_ring(board.button_queue, "button queue");
}

// SDL copies the event into its queue, so the address of the parameter need not outlive the call.
void push(SDL_Event e) { SDL_PushEvent(&e); }

// Events that carry nothing the Screen reads, a window could send them all.
constexpr uint32_t OTHER_EVENTS[] = {
    SDL_QUIT,          SDL_APP_TERMINATING, SDL_APP_LOWMEMORY, SDL_APP_WILLENTERBACKGROUND, SDL_KEYMAPCHANGED,
    SDL_MOUSEWHEEL,    SDL_TEXTEDITING,     SDL_CLIPBOARDUPDATE, SDL_RENDER_TARGETS_RESET, SDL_USEREVENT,
};

// The key symbol may be any 32-bit value, while the scan code is reduced to stay below
// SDL_NUM_SCANCODES.
SDL_Event key_from(input_reader &in, bool pressed) {
    uint32_t sym = in.word();
    uint16_t scancode = uint16_t(in.word() % SDL_NUM_SCANCODES);
    return key_event(SDL_Keycode(sym), SDL_Scancode(scancode), pressed);
}

void run_operation(input_reader &in) {
    uint8_t op = in.byte();
    // The remainder picks the operation and, for some of them, the top bit is a flag as well: 0x01
    // releases a mouse button, while 0x85 (133, remainder 1) presses it.
    switch (op % 12) {
    case 0: {
        // Keeps the low 16 bits as a signed number, so 0xFFFF becomes -1 and positions outside the
        // window occur too.
        int32_t x = int16_t(in.word()), y = int16_t(in.word());
        push(motion_event(x, y));
        break;
    }
    case 1: push(button_event(in.byte(), op & 0x80)); break;
    case 2: push(key_from(in, op & 0x80)); break;
    case 3: {
        char text[sizeof(SDL_TextInputEvent::text)] = {};
        // Stops one short of the array's size, so the text always ends in a zero, and earlier at a
        // zero byte or at the end of the input.
        for (size_t i = 0; i + 1 < sizeof text && in.more(); i++)
            if (!(text[i] = char(in.byte()))) break;
        push(text_event(text));
        break;
    }
    case 4: push(window_event(in.byte())); break;
    case 5: push(plain_event(OTHER_EVENTS[in.byte() % (sizeof OTHER_EVENTS / sizeof OTHER_EVENTS[0])])); break;
    case 6: {
        // Pushed events wait in SDL's queue until this operation, so a single call may meet a long
        // mixed run of them.
        int32_t n = Screen$ProcessEvents(0);
        if (n < -1) fail("ProcessEvents returned %d", uint32_t(n));
        break;
    }
    case 7: {
        uint32_t status = input_read_status();
        // The x position is in bits 0 to 11 and y in bits 12 to 23. The mask demands zeros in bits
        // 27 and 29 to 31. For example, 0x102FF3FF passes with x 1023 and y 767.
        uint32_t x = status & 0xFFF, y = status >> 12 & 0xFFF;
        if (x > 1023 || y > 767 || (status & 0xE8000000)) fail("status word %08X", status);
        break;
    }
    case 8:
        if (input_read_keyboard() > 0xFF) fail("keyboard register above a byte");
        break;
    case 9: clock_ms += in.byte(); break;
    case 10: {
        uint32_t code = Screen$NextEvent();
        // The top byte holds the kind of event. A code of 0 is accepted without a kind, as is a
        // scan code of -1 below.
        uint32_t kind = code >> 24;
        if (code != 0 && (kind < event_kind_motion || kind > event_kind_char)) fail("event code %08X", code);
        int32_t scan = Screen$NextScanCode();
        if (scan < -1 || scan > 0xFF) fail("scan code %d", uint32_t(scan));
        break;
    }
    case 11: {
        // The remainder keeps the write inside the buffer. The rectangle that follows is
        // independent of the changed byte, so it may or may not cover it.
        uint32_t offset = in.word() % framebuffer.size();
        framebuffer[offset] = in.byte();
        int32_t x = int32_t(in.word()), y = int32_t(in.word()), w = int32_t(in.word()), h = int32_t(in.word());
        if (op & 0x80) {  // mostly rectangles near the screen
            x = int16_t(x);
            y = int16_t(y);
            w = int16_t(w);
            h = int16_t(h);
        }
        Screen$UpdateArea(x, y, w, h);
        const SDL_Rect &r = screen_state.dirty_rect;
        // The rectangle is checked only while an update is pending. Whatever was asked for, even
        // negative or huge sizes, it must be non-empty and lie within the screen.
        if (screen_state.dirty && (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > screen_state.width ||
                                   r.y + r.h > screen_state.height))
            fail("pending rectangle outside the screen");
        break;
    }
    }
    // Checking after every operation makes a broken queue show up at the step that broke it.
    check_state();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Has to come before the screen is opened, because SDL chooses its video driver when video is
    // initialised.
    use_dummy_video();
    if (!Screen$Open(framebuffer.data(), int32_t(framebuffer.size()), 1024, 768,
                     screen_flag_words | screen_flag_bottom_up))
        fail("cannot open the screen on the dummy driver");
    board_clock = fake_clock;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Events that an earlier input pushed but never had processed would otherwise leak into this
    // one. The screen itself is opened once and stays open across inputs.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    screen_reset_input(screen_state);
    board = board_state{};
    clock_ms = 0;
    input_reader in{data, size};
    while (in.more()) run_operation(in);
    return 0;
}

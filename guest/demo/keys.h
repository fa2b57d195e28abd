/* Keyboard decoding: PS/2 scan code set 2 bytes, as the keyboard register
   yields them, turned into typed characters and editing keys. */
#ifndef DEMO_KEYS_H
#define DEMO_KEYS_H

#include <stdint.h>

/* What a key press means: a character from 0x20 to 0x7E, one of these, or
   KEY_CTRL plus a lower-case letter. */
enum key {
    KEY_NONE = 0,
    KEY_BACKSPACE = 0x08,
    KEY_TAB = 0x09,
    KEY_ENTER = 0x0A,
    KEY_ESCAPE = 0x1B,
    KEY_LEFT = 0x100,
    KEY_RIGHT,
    KEY_UP,
    KEY_DOWN,
    KEY_HOME,
    KEY_END,
    KEY_PAGE_UP,
    KEY_PAGE_DOWN,
    KEY_DELETE,
    KEY_F1 = 0x181,  /* KEY_F1 + n - 1 is function key n */
    KEY_F2,
    KEY_CTRL = 0x200,
};

/* Decoder state between bytes, and the modifiers held. Zero is the state of
   a keyboard with no key down and caps lock off. */
struct keyboard {
    uint8_t extended;     /* an E0 prefix came */
    uint8_t release;      /* an F0 prefix came */
    uint8_t shift_left, shift_right, ctrl_left, ctrl_right;
    uint8_t caps_lock;
    uint8_t caps_held;    /* caps lock toggles once per press, not per repeat */
};

/* Takes one scan-code byte; returns the key it completes, or KEY_NONE. */
int key_feed(struct keyboard *kb, uint8_t byte);

#endif

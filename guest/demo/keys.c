/*
 * Turns scan-code bytes, fed one at a time, into key values. Prefix bytes only set flags in the
 * caller's struct keyboard; the byte that completes a sequence uses up those flags, is tried as a
 * modifier, and, if it is a press, is looked up as an extended key or in the tables. All state
 * between bytes lives in that struct, so bytes must arrive in order with none left out.
 */
#include "keys.h"

/* Scan code set 2 bytes. */
#define SCAN_EXTENDED 0xE0  /* the next code is an extended key */
#define SCAN_RELEASE 0xF0   /* the next code is released */
#define SCAN_SHIFT_LEFT 0x12
#define SCAN_SHIFT_RIGHT 0x59
#define SCAN_CTRL 0x14      /* left; right with E0 */
#define SCAN_CAPS_LOCK 0x58
#define SCAN_CODES 0x84     /* make codes of the plain keys are below this */

/* Characters of the plain keys, unshifted and shifted (US layout; the keypad
   gives its digits). */
static const char plain_keys[SCAN_CODES] = {
    [0x0E] = '`', [0x16] = '1', [0x1E] = '2', [0x26] = '3', [0x25] = '4', [0x2E] = '5',
    [0x36] = '6', [0x3D] = '7', [0x3E] = '8', [0x46] = '9', [0x45] = '0', [0x4E] = '-',
    [0x55] = '=', [0x15] = 'q', [0x1D] = 'w', [0x24] = 'e', [0x2D] = 'r', [0x2C] = 't',
    [0x35] = 'y', [0x3C] = 'u', [0x43] = 'i', [0x44] = 'o', [0x4D] = 'p', [0x54] = '[',
    [0x5B] = ']', [0x5D] = '\\', [0x1C] = 'a', [0x1B] = 's', [0x23] = 'd', [0x2B] = 'f',
    [0x34] = 'g', [0x33] = 'h', [0x3B] = 'j', [0x42] = 'k', [0x4B] = 'l', [0x4C] = ';',
    [0x52] = '\'', [0x1A] = 'z', [0x22] = 'x', [0x21] = 'c', [0x2A] = 'v', [0x32] = 'b',
    [0x31] = 'n', [0x3A] = 'm', [0x41] = ',', [0x49] = '.', [0x4A] = '/', [0x29] = ' ',
    [0x61] = '\\', [0x69] = '1', [0x72] = '2', [0x7A] = '3', [0x6B] = '4', [0x73] = '5',
    [0x74] = '6', [0x6C] = '7', [0x75] = '8', [0x7D] = '9', [0x70] = '0', [0x71] = '.',
    [0x7C] = '*', [0x7B] = '-', [0x79] = '+',
};
/* Letters, space and the keypad have no entry and read as 0: key_feed shifts letters by arithmetic
   and gives the plain character for the others. */
static const char shifted_keys[SCAN_CODES] = {
    [0x0E] = '~', [0x16] = '!', [0x1E] = '@', [0x26] = '#', [0x25] = '$', [0x2E] = '%',
    [0x36] = '^', [0x3D] = '&', [0x3E] = '*', [0x46] = '(', [0x45] = ')', [0x4E] = '_',
    [0x55] = '+', [0x54] = '{', [0x5B] = '}', [0x5D] = '|', [0x4C] = ':', [0x52] = '"',
    [0x41] = '<', [0x49] = '>', [0x4A] = '?', [0x61] = '|',
};

/* Keys that are not characters. */
static const uint16_t plain_special[SCAN_CODES] = {
    [0x66] = KEY_BACKSPACE, [0x0D] = KEY_TAB, [0x5A] = KEY_ENTER, [0x76] = KEY_ESCAPE,
    [0x05] = KEY_F1, [0x06] = KEY_F1 + 1, [0x04] = KEY_F1 + 2, [0x0C] = KEY_F1 + 3,
    [0x03] = KEY_F1 + 4, [0x0B] = KEY_F1 + 5, [0x83] = KEY_F1 + 6, [0x0A] = KEY_F1 + 7,
    [0x01] = KEY_F1 + 8, [0x09] = KEY_F1 + 9, [0x78] = KEY_F1 + 10, [0x07] = KEY_F1 + 11,
};

/* Extended keys: arrows and the editing block, the keypad's Enter and slash. */
static int extended_key(uint8_t code) {
    switch (code) {
    case 0x6B: return KEY_LEFT;
    case 0x74: return KEY_RIGHT;
    case 0x75: return KEY_UP;
    case 0x72: return KEY_DOWN;
    case 0x6C: return KEY_HOME;
    case 0x69: return KEY_END;
    case 0x7D: return KEY_PAGE_UP;
    case 0x7A: return KEY_PAGE_DOWN;
    case 0x71: return KEY_DELETE;
    case 0x5A: return KEY_ENTER;
    case 0x4A: return '/';
    default: return KEY_NONE;
    }
}

/* Keeps track of the modifiers; true when the code was one. */
static int modifier(struct keyboard *kb, uint8_t code, int extended, int down) {
    /* Keyboards wrap some navigation keys in E0 12 codes; the !extended test keeps these from
       changing the shift state, and extended_key then yields KEY_NONE. */
    if (code == SCAN_SHIFT_LEFT && !extended) kb->shift_left = (uint8_t)down;
    else if (code == SCAN_SHIFT_RIGHT && !extended) kb->shift_right = (uint8_t)down;
    else if (code == SCAN_CTRL && !extended) kb->ctrl_left = (uint8_t)down;
    else if (code == SCAN_CTRL && extended) kb->ctrl_right = (uint8_t)down;
    else if (code == SCAN_CAPS_LOCK && !extended) {
        /* A held key repeats its make code, so 58 58 F0 58 toggles only on the first 58; the
           release re-arms it. */
        if (down && !kb->caps_held) kb->caps_lock = (uint8_t)!kb->caps_lock;
        kb->caps_held = (uint8_t)down;
    } else {
        return 0;
    }
    return 1;
}

int key_feed(struct keyboard *kb, uint8_t byte) {
    if (byte == SCAN_EXTENDED) {
        kb->extended = 1;
        return KEY_NONE;
    }
    if (byte == SCAN_RELEASE) {
        kb->release = 1;
        return KEY_NONE;
    }
    /* The prefixes belong to this code alone, so they are cleared before any return below. E0 F0
       75 arrives here as extended 1, down 0. */
    int extended = kb->extended, down = !kb->release;
    kb->extended = kb->release = 0;
    /* Modifiers come first because their releases matter too; other releases end here. */
    if (modifier(kb, byte, extended, down) || !down) return KEY_NONE;
    if (extended) return extended_key(byte);
    if (byte >= SCAN_CODES) return KEY_NONE;
    if (plain_special[byte]) return plain_special[byte];
    char c = plain_keys[byte];
    if (!c) return KEY_NONE;
    int letter = c >= 'a' && c <= 'z';
    /* Control wins over shift and caps lock, so Ctrl+Shift+S is still KEY_CTRL + 's'. */
    if ((kb->ctrl_left || kb->ctrl_right) && letter) return KEY_CTRL + c;
    int shift = kb->shift_left || kb->shift_right;
    /* Both sides are 0 or 1: shift with caps lock on gives lower case again. */
    if (letter) return shift != kb->caps_lock ? c - 'a' + 'A' : c;
    if (shift && shifted_keys[byte]) return shifted_keys[byte];
    return c;
}

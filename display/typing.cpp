/*
 * Turns text into paced key strokes of the US layout. typing_start queues text, typing_take hands
 * out one key when it is due and sets the next due time, and typing_strokes expands that key into
 * presses and releases. The caller passes in the time, so no clock is read here.
 */
#include "typing.h"

#include <SDL.h>

#include <climits>

namespace {

// Keys whose two characters are not a letter's two cases.
struct typing_pair {
    char plain;
    char shifted;
    SDL_Scancode key;
};

constexpr typing_pair TYPING_PAIRS[] = {
    {'1', '!', SDL_SCANCODE_1},          {'2', '@', SDL_SCANCODE_2},
    {'3', '#', SDL_SCANCODE_3},          {'4', '$', SDL_SCANCODE_4},
    {'5', '%', SDL_SCANCODE_5},          {'6', '^', SDL_SCANCODE_6},
    {'7', '&', SDL_SCANCODE_7},          {'8', '*', SDL_SCANCODE_8},
    {'9', '(', SDL_SCANCODE_9},          {'0', ')', SDL_SCANCODE_0},
    {'-', '_', SDL_SCANCODE_MINUS},      {'=', '+', SDL_SCANCODE_EQUALS},
    {'[', '{', SDL_SCANCODE_LEFTBRACKET}, {']', '}', SDL_SCANCODE_RIGHTBRACKET},
    {'\\', '|', SDL_SCANCODE_BACKSLASH}, {';', ':', SDL_SCANCODE_SEMICOLON},
    {'\'', '"', SDL_SCANCODE_APOSTROPHE}, {'`', '~', SDL_SCANCODE_GRAVE},
    {',', '<', SDL_SCANCODE_COMMA},      {'.', '>', SDL_SCANCODE_PERIOD},
    {'/', '?', SDL_SCANCODE_SLASH},      {' ', ' ', SDL_SCANCODE_SPACE},
    {'\n', '\n', SDL_SCANCODE_RETURN},   {'\t', '\t', SDL_SCANCODE_TAB},
};

}  // namespace

// Letters rely on SDL numbering A to Z consecutively: 'c' is SDL_SCANCODE_A + 2. Space, newline
// and tab match as plain, so they never ask for Shift.
bool typing_key_for_char(char c, typing_key *out) {
    if (c >= 'a' && c <= 'z') {
        *out = {static_cast<uint16_t>(SDL_SCANCODE_A + (c - 'a')), false};
        return true;
    }
    if (c >= 'A' && c <= 'Z') {
        *out = {static_cast<uint16_t>(SDL_SCANCODE_A + (c - 'A')), true};
        return true;
    }
    for (const typing_pair &p : TYPING_PAIRS) {
        if (c != p.plain && c != p.shifted) continue;
        *out = {static_cast<uint16_t>(p.key), c != p.plain};
        return true;
    }
    return false;
}

// Searches the forward mapping, so the two directions cannot disagree. The counter is an int
// because a char could not pass CHAR_MAX to end the loop.
bool typing_char_for_key(const typing_key &key, char *out) {
    for (int c = 1; c <= CHAR_MAX; c++) {
        typing_key k;
        if (!typing_key_for_char(static_cast<char>(c), &k) || k.scancode != key.scancode || k.shift != key.shift) continue;
        *out = static_cast<char>(c);
        return true;
    }
    return false;
}

// Shift encloses the key: 'A' gives Shift down, A down, A up, Shift up. Returns 2 or 4.
int typing_strokes(const typing_key &key, typing_stroke out[4]) {
    static_assert(TYPING_SHIFT == SDL_SCANCODE_LSHIFT);
    int n = 0;
    if (key.shift) out[n++] = {TYPING_SHIFT, true};
    out[n++] = {key.scancode, true};
    out[n++] = {key.scancode, false};
    if (key.shift) out[n++] = {TYPING_SHIFT, false};
    return n;
}

void typing_start(typing_queue &q, const char *text, uint32_t now_ms) {
    // Text added while some is pending keeps the current due time; otherwise the used text is
    // dropped and the new is due at once.
    if (!typing_pending(q)) {
        q.text.clear();
        q.next = 0;
        q.due_ms = now_ms;
    }
    q.text += text;
}

bool typing_pending(const typing_queue &q) { return q.next < q.text.size(); }

bool typing_take(typing_queue &q, uint32_t now_ms, typing_key *out) {
    // The clock wraps after 49 days: compare by difference.
    if (!typing_pending(q) || static_cast<int32_t>(now_ms - q.due_ms) < 0) return false;
    // Characters without a key are skipped at no cost in time. If only such remain, the queue
    // drains and the result is false.
    while (typing_pending(q)) {
        if (typing_key_for_char(q.text[q.next++], out)) {
            q.due_ms = now_ms + TYPING_PACE_MS;
            return true;
        }
    }
    return false;
}

uint32_t typing_wait_ms(const typing_queue &q, uint32_t now_ms) {
    if (!typing_pending(q)) return UINT32_MAX;
    // The signed difference survives the wrap: due 5 at now 0xFFFFFFFE leaves 7.
    int32_t left = static_cast<int32_t>(q.due_ms - now_ms);
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

/*
 * Turns characters into keys, keys into strokes and strokes into scan-code bytes, then has the
 * demo's own decoder read the bytes back, so that both sides must agree on the layout. The queue
 * tests pass the time in as a millisecond argument instead of sleeping, which makes pacing and
 * clock wrap exact. They follow one queue from its first text until it has handed out its last
 * key.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "screen_state.h"
#include "typing.h"

extern "C" {
#include "../guest/demo/keys.h"
}

namespace {

// What the demo's decoder makes of the scan-code bytes of a character's strokes.
std::string decoded(const typing_key &key) {
    typing_stroke strokes[4];
    int n = typing_strokes(key, strokes);
    // One decoder state spans all the strokes, since a Shift press must still be in force when the
    // character's own byte arrives.
    keyboard kb = {};
    std::string out;
    for (int i = 0; i < n; i++) {
        uint8_t bytes[3];
        int count = screen_scan_bytes(static_cast<SDL_Scancode>(strokes[i].scancode), strokes[i].pressed, bytes);
        for (int b = 0; b < count; b++)
            if (int k = key_feed(&kb, bytes[b]); k != KEY_NONE) out += static_cast<char>(k);
    }
    EXPECT_EQ(kb.shift_left, 0) << "Shift is released again";
    return out;
}

TEST(Typing, EveryPrintableCharacterDecodesToItself) {
    // Newline and tab lie outside the range 0x20 to 0x7E that the loop adds.
    std::string text = "\n\t";
    for (char c = 0x20; c <= 0x7E; c++) text += c;
    for (char c : text) {
        typing_key key;
        ASSERT_TRUE(typing_key_for_char(c, &key)) << int(c);
        EXPECT_EQ(decoded(key), std::string(1, c)) << int(c);
    }
}

TEST(Typing, ShiftOnlyWhereTheLayoutNeedsIt) {
    struct shift_case {
        char c;
        bool shift;
    };
    for (auto [c, shift] : {shift_case{'a', false}, {'A', true}, {'1', false}, {'!', true}, {'\'', false},
                            {'"', true}, {' ', false}, {'\n', false}, {'~', true}, {'`', false}}) {
        typing_key key;
        ASSERT_TRUE(typing_key_for_char(c, &key)) << c;
        EXPECT_EQ(key.shift, shift) << c;
        typing_stroke strokes[4];
        EXPECT_EQ(typing_strokes(key, strokes), shift ? 4 : 2) << c;
    }
}

TEST(Typing, CharactersWithoutAKey) {
    for (char c : {'\r', '\0', '\x01', '\x1B', '\x7F', '\x80', '\xC3', '\xFF'}) {
        typing_key key;
        EXPECT_FALSE(typing_key_for_char(c, &key)) << int(c);
    }
}

TEST(TypingQueue, PacedAndSkippingCharactersWithoutAKey) {
    typing_queue q;
    EXPECT_FALSE(typing_pending(q));
    EXPECT_EQ(typing_wait_ms(q, 0), UINT32_MAX);
    // The literal is split because B is a hex digit and would join the \xC3 escape. Neither \r nor
    // \xC3 has a key, so B is due one pace after a, with no turn spent on them.
    typing_start(q, "a\r\xC3" "B", 1000);
    typing_key key;
    ASSERT_TRUE(typing_take(q, 1000, &key));
    EXPECT_EQ(key.scancode, SDL_SCANCODE_A);
    EXPECT_EQ(typing_wait_ms(q, 1003), TYPING_PACE_MS - 3);
    EXPECT_FALSE(typing_take(q, 1000 + TYPING_PACE_MS - 1, &key));
    ASSERT_TRUE(typing_take(q, 1000 + TYPING_PACE_MS, &key));
    EXPECT_EQ(key.scancode, SDL_SCANCODE_B);
    EXPECT_TRUE(key.shift);
    EXPECT_FALSE(typing_pending(q));
    EXPECT_FALSE(typing_take(q, 5000, &key));
}

TEST(TypingQueue, MoreTextJoinsTheQueueAndTheClockMayWrap) {
    typing_queue q;
    // Three ticks after UINT32_MAX - 2 the clock reads 0, so y falls due at TYPING_PACE_MS - 3.
    typing_start(q, "x", UINT32_MAX - 2);
    typing_start(q, "y", 0);  // appended: its turn comes after x
    typing_key key;
    ASSERT_TRUE(typing_take(q, UINT32_MAX - 2, &key));
    EXPECT_EQ(key.scancode, SDL_SCANCODE_X);
    EXPECT_FALSE(typing_take(q, UINT32_MAX, &key));
    EXPECT_EQ(typing_wait_ms(q, UINT32_MAX), TYPING_PACE_MS - 2);
    ASSERT_TRUE(typing_take(q, TYPING_PACE_MS - 3, &key));
    EXPECT_EQ(key.scancode, SDL_SCANCODE_Y);
}

}  // namespace

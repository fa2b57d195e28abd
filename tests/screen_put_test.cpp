// Input the program makes itself (a script's keys, mouse and buttons): the
// same event codes and scan bytes as the window's events for those keys, by
// the key code table and the US keymap; and the framebuffer read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_events.h"

namespace {

// The kind sits in the top byte and the value in the low 24 bits: code(4, 0x61) is 0x04000061, the
// press of a.
uint32_t code(uint32_t kind, uint32_t value) { return kind << 24 | value; }

// Works on the global screen_state, so the input is reset before and after each test. The
// framebuffer is attached without an Open or a window; its 0x18000 bytes are 1024 x 768 bits.
class ScreenPut : public ::testing::Test {
protected:
    void SetUp() override {
        screen_reset_input(screen_state);
        fb.assign(0x18000, 0);
        screen_attach_framebuffer(fb.data(), 0x18000, 1024, 768, screen_flag_words | screen_flag_bottom_up);
    }
    void TearDown() override {
        screen_reset_input(screen_state);
        // Detached because fb is freed with the fixture.
        screen_attach_framebuffer(nullptr, 0, 0, 0, 0);
    }
    std::vector<uint8_t> fb;
};

TEST_F(ScreenPut, NamedKeysGiveTheWindowsCodesAndBytes) {
    struct named_key {
        const char *name;
        uint32_t key_code;  // 0: none
        std::vector<int32_t> bytes;  // press, then release
    } cases[] = {
        {"a", 0x61, {0x1C, 0xF0, 0x1C}},
        {"Z", 0x7A, {0x1A, 0xF0, 0x1A}},
        {"7", 0x37, {0x3D, 0xF0, 0x3D}},
        {"Space", 0x20, {0x29, 0xF0, 0x29}},
        {"'", 0x27, {0x52, 0xF0, 0x52}},
        {"`", 0x60, {0x0E, 0xF0, 0x0E}},
        {"\\", 0x5C, {0x5D, 0xF0, 0x5D}},
        {"Return", 0x102, {0x5A, 0xF0, 0x5A}},
        {"Backspace", 0x100, {0x66, 0xF0, 0x66}},
        {"Tab", 0x101, {0x0D, 0xF0, 0x0D}},
        {"Escape", 0x103, {0x76, 0xF0, 0x76}},
        {"Delete", 0x104, {0xE0, 0x71, 0xE0, 0xF0, 0x71}},
        {"Right", 0x106, {0xE0, 0x74, 0xE0, 0xF0, 0x74}},
        {"LeftShift", 0x110, {0x12, 0xF0, 0x12}},
        {"right ctrl", 0x113, {0xE0, 0x14, 0xE0, 0xF0, 0x14}},
        {"CapsLock", 0x114, {0x58, 0xF0, 0x58}},
        {"F7", 0, {0x83, 0xF0, 0x83}},
        {"Keypad 5", 0, {0x73, 0xF0, 0x73}},
        {"KeypadEnter", 0, {0xE0, 0x5A, 0xE0, 0xF0, 0x5A}},
        {"Left GUI", 0, {0xE0, 0x1F, 0xE0, 0xF0, 0x1F}},
    };
    for (const named_key &c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t scancode = 0;
        ASSERT_TRUE(screen_key_named(c.name, &scancode));
        EXPECT_TRUE(screen_put_key(scancode, true));
        EXPECT_TRUE(screen_put_key(scancode, false));
        std::vector<uint32_t> codes;
        // Keys such as F7 have no key code: no event is expected, but the scan bytes still are.
        // Both queues are drained in each round, so a case sees only its own input.
        if (c.key_code) codes = {code(4, c.key_code), code(5, c.key_code)};
        EXPECT_EQ(drain_event_codes(), codes);
        EXPECT_EQ(drain_scan_codes(), c.bytes);
    }
    uint16_t scancode = 0;
    EXPECT_FALSE(screen_key_named("Enter", &scancode));
    EXPECT_FALSE(screen_key_named("", &scancode));
}

TEST_F(ScreenPut, CtrlQAsksToQuitAsInTheWindow) {
    uint16_t ctrl = 0, q = 0;
    ASSERT_TRUE(screen_key_named("LeftCtrl", &ctrl));
    ASSERT_TRUE(screen_key_named("q", &q));
    EXPECT_TRUE(screen_put_key(ctrl, true));
    // With Ctrl held the press of Q returns false, the request to quit, and leaves no scan byte:
    // only Ctrl's 0x14 is queued.
    EXPECT_FALSE(screen_put_key(q, true));
    EXPECT_EQ(drain_scan_codes(), (std::vector<int32_t>{0x14}));
}

TEST_F(ScreenPut, MouseInScreenPixelsClampedAndButtons) {
    screen_put_motion(10, 20);
    screen_put_motion(10, 20);  // no move, no code
    screen_put_motion(5000, -3);
    screen_put_button(1, true);
    screen_put_button(3, true);
    screen_put_button(1, false);
    // The low 12 bits hold y and x sits above them: (10, 20) gives 0xA014. A real move queues its
    // code at once, ahead of the later buttons; 5000 and -3 are clamped to 1023 and 0.
    EXPECT_EQ(drain_event_codes(), (std::vector<uint32_t>{code(1, 10 << 12 | 20), code(1, 1023 << 12 | 0), code(2, 1),
                                                          code(2, 3), code(3, 1)}));
    int32_t x = -1, y = -1;
    // Button 1 is up again; button 3, still down, is bit 0.
    EXPECT_EQ(Screen$GetMouseState(&x, &y), 1);
    EXPECT_EQ(x, 1023);
    EXPECT_EQ(y, 0);
}

TEST_F(ScreenPut, PixelsReadBackCountedFromTheTopLeft) {
    fb[0] = 0x01;                       // framebuffer row 0 is the bottom row; bit 0 its leftmost pixel
    // A row is 1024 / 8 = 128 bytes, so this is byte 0x17FFF, the last one.
    fb[767 * 128 + 127] = 0x80;         // the top-right pixel
    EXPECT_EQ(screen_pixel_value(0, 767), 1);
    EXPECT_EQ(screen_pixel_value(1, 767), 0);
    EXPECT_EQ(screen_pixel_value(1023, 0), 1);
    EXPECT_EQ(screen_pixel_value(0, 0), 0);
    EXPECT_EQ(screen_pixel_value(1024, 0), -1);
    EXPECT_EQ(screen_pixel_value(0, 768), -1);
    EXPECT_EQ(screen_pixel_value(-1, 5), -1);
    // With a size but no framebuffer, even a position inside the screen gives -1.
    screen_attach_framebuffer(nullptr, 0, 1024, 768, 3);
    EXPECT_EQ(screen_pixel_value(0, 0), -1);
}

}  // namespace

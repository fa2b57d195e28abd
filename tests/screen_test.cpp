/*
 * Checks the Screen module from its parts up to the whole. The first tests call its pure steps on
 * records of their own: bits to pixels, merging of changed areas, scan codes, key codes and text.
 * The ScreenInput tests then feed made-up SDL events straight into the global screen_state and
 * read back the queues, while ScreenDummy opens a real window on SDL's dummy driver and goes
 * through SDL's own event queue. Since screen_state is shared by these tests, the fixtures reset
 * or close it around each one. The last tests cover the tick counter and the functions the
 * executable exports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "screen_events.h"

namespace {

constexpr uint32_t KEPT = 0x12345678;  // a host pixel that was not converted
constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t BLACK = 0xFF000000;

// Builds an event code as the module queues it: the kind in the top byte, the value below. The
// tests use 1 for motion (x << 12 | y), 2 and 3 for a button pressed and released, 4 and 5 for a
// key pressed and released, and 6 for text.
uint32_t code(uint32_t kind, uint32_t value) { return kind << 24 | value; }

// A pixel to look at after a conversion, counted from the top-left corner whatever the
// framebuffer's own row order.
struct probe {
    int32_t x, y;
    uint32_t pixel;
};

// One framebuffer, the area to convert and the pixels expected. A set entry is a byte offset and
// the value that replaces the fill there.
struct convert_case {
    const char *name;
    int32_t flags, width, height, fb_size;
    uint8_t fill;                                 // every framebuffer byte
    std::vector<std::pair<int32_t, uint8_t>> set;  // then these bytes
    SDL_Rect area;                                // w 0: the whole screen
    bool converted;
    std::vector<probe> probes;
};

constexpr int32_t WORDS = screen_flag_words;
constexpr int32_t UP = screen_flag_bottom_up;

TEST(ScreenConvert, FramebufferBitsBecomePixels) {
    // The offsets follow from the row size. At 1024 pixels a row is 128 bytes, so byte 128 with
    // 0x02 is pixel 1 of row 1, and 0x18000 bytes hold exactly 768 rows. In byte mode 20 pixels
    // need 3 bytes, padded to 4, so byte 4 starts row 1. At 64 pixels a row is 8 bytes, and 24
    // bytes cover 3 of the 8 rows. In word mode a width of 40 has one whole word per row, which
    // leaves columns 32 to 39 alone.
    const convert_case cases[] = {
        {"word 0 bit 0 is the bottom-left pixel, white", WORDS | UP, 1024, 768, 0x18000, 0, {{0, 0x01}}, {}, true,
         {{0, 767, WHITE}, {1, 767, BLACK}, {31, 767, BLACK}, {0, 766, BLACK}, {0, 0, BLACK}}},
        {"the last framebuffer bit is the top-right pixel", WORDS | UP, 1024, 768, 0x18000, 0, {{0x17FFF, 0x80}}, {},
         true, {{1023, 0, WHITE}, {1022, 0, BLACK}, {1023, 767, BLACK}}},
        {"words are little-endian: value 0x100 lights pixel 8", WORDS | UP, 1024, 768, 0x18000, 0, {{1, 0x01}}, {},
         true, {{8, 767, WHITE}, {7, 767, BLACK}, {24, 767, BLACK}, {31, 767, BLACK}}},
        {"word mode top-down", WORDS, 1024, 768, 0x18000, 0, {{128, 0x02}}, {}, true,
         {{1, 1, WHITE}, {0, 1, BLACK}, {1, 766, BLACK}}},
        {"byte mode: 0x80 is a black top-left pixel", 0, 1024, 768, 0x18000, 0, {{0, 0x80}}, {}, true,
         {{0, 0, BLACK}, {1, 0, WHITE}, {7, 0, WHITE}, {0, 1, WHITE}}},
        {"byte mode bottom-up: 0x01 is pixel 7 of the bottom row", UP, 1024, 768, 0x18000, 0, {{0, 0x01}}, {}, true,
         {{7, 767, BLACK}, {0, 767, WHITE}, {7, 0, WHITE}}},
        {"byte rows are padded to 16 bits", 0, 20, 4, 16, 0, {{4, 0x80}, {2, 0xF0}}, {}, true,
         {{0, 1, BLACK}, {0, 0, WHITE}, {16, 0, BLACK}, {19, 0, BLACK}, {1, 1, WHITE}}},
        {"a short framebuffer top-down leaves the bottom rows", WORDS, 64, 8, 24, 0xFF, {}, {}, true,
         {{0, 0, WHITE}, {63, 2, WHITE}, {0, 3, KEPT}, {63, 7, KEPT}}},
        {"a short framebuffer bottom-up leaves the top rows", WORDS | UP, 64, 8, 24, 0xFF, {}, {}, true,
         {{0, 7, WHITE}, {63, 5, WHITE}, {0, 4, KEPT}, {0, 0, KEPT}}},
        {"an area only over rows beyond the framebuffer converts nothing", WORDS, 64, 8, 24, 0xFF, {}, {0, 4, 64, 4},
         false, {{0, 4, KEPT}, {0, 0, KEPT}}},
        {"word mode width 40: the columns past the last word are left", WORDS, 40, 2, 8, 0xFF, {}, {}, true,
         {{31, 0, WHITE}, {31, 1, WHITE}, {32, 0, KEPT}, {39, 1, KEPT}}},
        {"word mode narrower than a word has no rows", WORDS, 16, 2, 8, 0xFF, {}, {}, false, {{0, 0, KEPT}}},
        {"only the pending area is converted", 0, 64, 8, 64, 0xFF, {}, {8, 2, 16, 3}, true,
         {{8, 2, BLACK}, {23, 4, BLACK}, {7, 2, KEPT}, {24, 2, KEPT}, {8, 1, KEPT}, {8, 5, KEPT}}},
    };
    for (const convert_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer has exactly fb_size bytes, so a short framebuffer is short in memory too and
        // not just in the record.
        std::vector<uint8_t> fb(c.fb_size, c.fill);
        for (auto [offset, value] : c.set) fb[offset] = value;
        // KEPT is neither black nor white, so a pixel the conversion left alone can be told from
        // one it wrote.
        std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * c.height, KEPT);
        // A new record per case, so that no area or flag is carried over from the case before.
        auto s = std::make_unique<screen_record>();
        s->fb = fb.data();
        s->fb_size = c.fb_size;
        s->width = c.width;
        s->height = c.height;
        s->flags = c.flags;
        s->pixels = pixels.data();
        // Sets the pending area directly, without the clipping of screen_add_area, so the cases
        // must give areas inside the screen.
        s->dirty_rect = c.area.w ? c.area : SDL_Rect{0, 0, c.width, c.height};
        // The result says whether anything was converted; it is false when the area meets no row
        // or column that the framebuffer covers.
        EXPECT_EQ(screen_convert_area(*s), c.converted);
        for (const probe &p : c.probes)
            EXPECT_EQ(pixels[p.y * c.width + p.x], p.pixel) << "pixel (" << p.x << ", " << p.y << ")";
    }
}

// Areas added one after the other to the same record, and the single pending rectangle they must
// leave. Where dirty is false, the rectangle must still be all zeros.
struct area_case {
    const char *name;
    std::vector<SDL_Rect> calls;
    bool dirty;
    SDL_Rect expected;
};

TEST(ScreenUpdateArea, ClipsAndMergesIntoOneRectangle) {
    // A merge keeps the smallest box around both areas: rows 10 and 700..701 give y 10 and height
    // 702 - 10 = 692. Clipping comes first, so {-10, -10, 20, 20} keeps its last 10 columns and
    // rows. In the last case x + w does not fit in 32 bits, and the width must come out as 1024 -
    // 100 = 924.
    const area_case cases[] = {
        {"clipped at the top-left", {{-10, -10, 20, 20}}, true, {0, 0, 10, 10}},
        {"clipped at the bottom-right", {{1000, 760, 100, 100}}, true, {1000, 760, 24, 8}},
        {"two bands merge into their bounding box", {{0, 10, 1024, 1}, {0, 700, 1024, 2}}, true, {0, 10, 1024, 692}},
        {"boxes apart merge", {{5, 6, 1, 1}, {100, 50, 10, 10}}, true, {5, 6, 105, 54}},
        {"boxes apart merge in either order", {{100, 50, 10, 10}, {5, 6, 1, 1}}, true, {5, 6, 105, 54}},
        {"a box inside the pending one", {{10, 10, 100, 100}, {20, 20, 5, 5}}, true, {10, 10, 100, 100}},
        {"right of the screen", {{1024, 0, 10, 10}}, false, {}},
        {"above the screen", {{0, -20, 10, 20}}, false, {}},
        {"zero width", {{0, 0, 0, 10}}, false, {}},
        {"negative height", {{0, 0, 10, -1}}, false, {}},
        {"empty calls leave the pending area", {{3, 4, 5, 6}, {0, 0, 0, 0}, {2000, 0, 5, 5}}, true, {3, 4, 5, 6}},
        {"an edge beyond 32 bits is clipped, not wrapped", {{100, 0, INT32_MAX, 1}}, true, {100, 0, 924, 1}},
    };
    for (const area_case &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_unique<screen_record>();
        s->width = 1024;
        s->height = 768;
        for (const SDL_Rect &r : c.calls) screen_add_area(*s, r.x, r.y, r.w, r.h);
        EXPECT_EQ(s->dirty, c.dirty);
        const SDL_Rect &d = s->dirty_rect;
        // SDL_Rect has no comparison operator; as vectors the four numbers can be compared at once
        // and are printed on a failure.
        EXPECT_EQ((std::vector<int>{d.x, d.y, d.w, d.h}),
                  (std::vector<int>{c.expected.x, c.expected.y, c.expected.w, c.expected.h}));
    }
    // Before any Open the screen has no size, so nothing is ever pending.
    auto closed = std::make_unique<screen_record>();
    screen_add_area(*closed, 0, 0, 10, 10);
    EXPECT_EQ(closed->dirty, 0);
}

// A key's last scan byte, and whether the prefix 0xE0 comes before it. The prefix is what
// separates keys with the same make code, such as Up and keypad 8, both 0x75.
struct scan_row {
    SDL_Scancode key;
    uint8_t make;
    bool extended;
};

// PS/2 scan code set 2 make codes of every mapped key.
const scan_row SCAN_TABLE[] = {
    {SDL_SCANCODE_A, 0x1C, false}, {SDL_SCANCODE_B, 0x32, false}, {SDL_SCANCODE_C, 0x21, false},
    {SDL_SCANCODE_D, 0x23, false}, {SDL_SCANCODE_E, 0x24, false}, {SDL_SCANCODE_F, 0x2B, false},
    {SDL_SCANCODE_G, 0x34, false}, {SDL_SCANCODE_H, 0x33, false}, {SDL_SCANCODE_I, 0x43, false},
    {SDL_SCANCODE_J, 0x3B, false}, {SDL_SCANCODE_K, 0x42, false}, {SDL_SCANCODE_L, 0x4B, false},
    {SDL_SCANCODE_M, 0x3A, false}, {SDL_SCANCODE_N, 0x31, false}, {SDL_SCANCODE_O, 0x44, false},
    {SDL_SCANCODE_P, 0x4D, false}, {SDL_SCANCODE_Q, 0x15, false}, {SDL_SCANCODE_R, 0x2D, false},
    {SDL_SCANCODE_S, 0x1B, false}, {SDL_SCANCODE_T, 0x2C, false}, {SDL_SCANCODE_U, 0x3C, false},
    {SDL_SCANCODE_V, 0x2A, false}, {SDL_SCANCODE_W, 0x1D, false}, {SDL_SCANCODE_X, 0x22, false},
    {SDL_SCANCODE_Y, 0x35, false}, {SDL_SCANCODE_Z, 0x1A, false}, {SDL_SCANCODE_1, 0x16, false},
    {SDL_SCANCODE_2, 0x1E, false}, {SDL_SCANCODE_3, 0x26, false}, {SDL_SCANCODE_4, 0x25, false},
    {SDL_SCANCODE_5, 0x2E, false}, {SDL_SCANCODE_6, 0x36, false}, {SDL_SCANCODE_7, 0x3D, false},
    {SDL_SCANCODE_8, 0x3E, false}, {SDL_SCANCODE_9, 0x46, false}, {SDL_SCANCODE_0, 0x45, false},
    {SDL_SCANCODE_RETURN, 0x5A, false}, {SDL_SCANCODE_ESCAPE, 0x76, false}, {SDL_SCANCODE_BACKSPACE, 0x66, false},
    {SDL_SCANCODE_TAB, 0x0D, false}, {SDL_SCANCODE_SPACE, 0x29, false}, {SDL_SCANCODE_MINUS, 0x4E, false},
    {SDL_SCANCODE_EQUALS, 0x55, false}, {SDL_SCANCODE_LEFTBRACKET, 0x54, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0x5B, false}, {SDL_SCANCODE_BACKSLASH, 0x5D, false},
    {SDL_SCANCODE_NONUSHASH, 0x5D, false}, {SDL_SCANCODE_SEMICOLON, 0x4C, false},
    {SDL_SCANCODE_APOSTROPHE, 0x52, false}, {SDL_SCANCODE_GRAVE, 0x0E, false}, {SDL_SCANCODE_COMMA, 0x41, false},
    {SDL_SCANCODE_PERIOD, 0x49, false}, {SDL_SCANCODE_SLASH, 0x4A, false}, {SDL_SCANCODE_CAPSLOCK, 0x58, false},
    {SDL_SCANCODE_SCROLLLOCK, 0x7E, false}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x77, false},
    {SDL_SCANCODE_F1, 0x05, false}, {SDL_SCANCODE_F2, 0x06, false}, {SDL_SCANCODE_F3, 0x04, false},
    {SDL_SCANCODE_F4, 0x0C, false}, {SDL_SCANCODE_F5, 0x03, false}, {SDL_SCANCODE_F6, 0x0B, false},
    {SDL_SCANCODE_F7, 0x83, false}, {SDL_SCANCODE_F8, 0x0A, false}, {SDL_SCANCODE_F9, 0x01, false},
    {SDL_SCANCODE_F10, 0x09, false}, {SDL_SCANCODE_F11, 0x78, false}, {SDL_SCANCODE_F12, 0x07, false},
    {SDL_SCANCODE_INSERT, 0x70, true}, {SDL_SCANCODE_HOME, 0x6C, true}, {SDL_SCANCODE_PAGEUP, 0x7D, true},
    {SDL_SCANCODE_DELETE, 0x71, true}, {SDL_SCANCODE_END, 0x69, true}, {SDL_SCANCODE_PAGEDOWN, 0x7A, true},
    {SDL_SCANCODE_RIGHT, 0x74, true}, {SDL_SCANCODE_LEFT, 0x6B, true}, {SDL_SCANCODE_DOWN, 0x72, true},
    {SDL_SCANCODE_UP, 0x75, true}, {SDL_SCANCODE_KP_DIVIDE, 0x4A, true}, {SDL_SCANCODE_KP_ENTER, 0x5A, true},
    {SDL_SCANCODE_KP_MULTIPLY, 0x7C, false}, {SDL_SCANCODE_KP_MINUS, 0x7B, false},
    {SDL_SCANCODE_KP_PLUS, 0x79, false}, {SDL_SCANCODE_KP_1, 0x69, false}, {SDL_SCANCODE_KP_2, 0x72, false},
    {SDL_SCANCODE_KP_3, 0x7A, false}, {SDL_SCANCODE_KP_4, 0x6B, false}, {SDL_SCANCODE_KP_5, 0x73, false},
    {SDL_SCANCODE_KP_6, 0x74, false}, {SDL_SCANCODE_KP_7, 0x6C, false}, {SDL_SCANCODE_KP_8, 0x75, false},
    {SDL_SCANCODE_KP_9, 0x7D, false}, {SDL_SCANCODE_KP_0, 0x70, false}, {SDL_SCANCODE_KP_PERIOD, 0x71, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x61, false}, {SDL_SCANCODE_APPLICATION, 0x2F, true},
    {SDL_SCANCODE_LCTRL, 0x14, false}, {SDL_SCANCODE_LSHIFT, 0x12, false}, {SDL_SCANCODE_LALT, 0x11, false},
    {SDL_SCANCODE_LGUI, 0x1F, true}, {SDL_SCANCODE_RCTRL, 0x14, true}, {SDL_SCANCODE_RSHIFT, 0x59, false},
    {SDL_SCANCODE_RALT, 0x11, true}, {SDL_SCANCODE_RGUI, 0x27, true},
};

// The bytes of one key change as a list. Three bytes of room are enough for the longest form, the
// release of an extended key: 0xE0, 0xF0, make. An unmapped key gives an empty list.
std::vector<int> scan_bytes(SDL_Scancode key, bool pressed) {
    uint8_t bytes[3] = {};
    int n = screen_scan_bytes(key, pressed, bytes);
    return std::vector<int>(bytes, bytes + n);
}

TEST(ScreenScanCodes, EveryMappedKeyGivesMakeAndBreakBytes) {
    for (const scan_row &row : SCAN_TABLE) {
        SCOPED_TRACE(SDL_GetScancodeName(row.key));
        // 0xF0 marks a release and goes between the prefix and the make code: Up is E0 75 when
        // pressed and E0 F0 75 when released, while A is 1C and F0 1C.
        std::vector<int> make = row.extended ? std::vector<int>{0xE0, row.make} : std::vector<int>{row.make};
        std::vector<int> release =
            row.extended ? std::vector<int>{0xE0, 0xF0, row.make} : std::vector<int>{0xF0, row.make};
        EXPECT_EQ(scan_bytes(row.key, true), make);
        EXPECT_EQ(scan_bytes(row.key, false), release);
    }
}

TEST(ScreenScanCodes, EveryOtherKeyGivesNothing) {
    // Goes through the whole scancode range, so a key newly mapped in the module fails here until
    // SCAN_TABLE has its row too.
    for (int k = 0; k < SDL_NUM_SCANCODES; k++) {
        SDL_Scancode key = static_cast<SDL_Scancode>(k);
        bool mapped = std::any_of(std::begin(SCAN_TABLE), std::end(SCAN_TABLE),
                                  [&](const scan_row &row) { return row.key == key; });
        if (!mapped) EXPECT_TRUE(scan_bytes(key, true).empty()) << k;
    }
    // Two real keys are named outright, so their absence is checked even if someone adds them to
    // the table; for Pause it is the release that is checked.
    EXPECT_TRUE(scan_bytes(SDL_SCANCODE_PRINTSCREEN, true).empty());
    EXPECT_TRUE(scan_bytes(SDL_SCANCODE_PAUSE, false).empty());
}

TEST(ScreenKeyCodes, NamedKeysAndPrintableSymbols) {
    // Printable ASCII, 0x20 to 0x7E, keeps its own value, and the named keys get values from 0x100
    // up, clear of the characters. 0 means that the key has no code: 0x1F and 0xE9 fall just
    // outside the printable range, and F1 or Home have scan bytes instead.
    const std::pair<SDL_Keycode, uint32_t> cases[] = {
        {SDLK_BACKSPACE, 0x100}, {SDLK_TAB, 0x101},      {SDLK_RETURN, 0x102},   {SDLK_ESCAPE, 0x103},
        {SDLK_DELETE, 0x104},    {SDLK_LEFT, 0x105},     {SDLK_RIGHT, 0x106},    {SDLK_UP, 0x107},
        {SDLK_DOWN, 0x108},      {SDLK_LSHIFT, 0x110},   {SDLK_RSHIFT, 0x111},   {SDLK_LCTRL, 0x112},
        {SDLK_RCTRL, 0x113},     {SDLK_CAPSLOCK, 0x114}, {SDLK_SPACE, 0x20},     {'~', 0x7E},
        {SDLK_a, 0x61},          {SDLK_0, 0x30},         {'A', 0x41},            {0x1F, 0},
        {SDLK_F1, 0},            {SDLK_HOME, 0},         {SDLK_PAGEDOWN, 0},     {SDLK_INSERT, 0},
        {SDLK_KP_1, 0},          {SDLK_KP_ENTER, 0},     {SDLK_LALT, 0},         {SDLK_RGUI, 0},
        {SDLK_PRINTSCREEN, 0},   {0xE9, 0},
    };
    for (auto [sym, expected] : cases) EXPECT_EQ(screen_key_code(sym), expected) << std::hex << sym;
}

TEST(ScreenText, FirstCharacterOfTheUtf8Text) {
    // One- and two-byte sequences are decoded: C3 A9 is 3 << 6 | 0x29 = 0xE9, and DF BF gives the
    // largest value, 0x7FF. Longer sequences and malformed starts come out as 0x3F, a question
    // mark. Empty text gives 0, which means no character.
    const std::pair<const char *, uint32_t> cases[] = {
        {"a", 0x61},
        {"ab", 0x61},
        {"\x7F", 0x7F},
        {"", 0},
        {"\xC3\xA9", 0xE9},
        {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},
        {"\xC0\x80", 0},      // an overlong zero is no character
        {"\xE2\x82\xAC", 0x3F},
        {"\xF0\x9F\x98\x80", 0x3F},
        {"\x80", 0x3F},      // a stray continuation byte
        {"\xF8", 0x3F},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(screen_text_char(text), expected) << text;
}

// The global record with a 1024 x 768 screen and empty queues, as after an Open.
class ScreenInput : public ::testing::Test {
protected:
    // The size is written straight into the record with no window opened; motion is clamped to it,
    // and a redraw request covers it.
    void SetUp() override {
        screen_reset_input(screen_state);
        screen_state.width = 1024;
        screen_state.height = 768;
    }
    void TearDown() override { screen_reset_input(screen_state); }

    // One ProcessEvents pass over these events; -1 when one asks to quit.
    static int32_t pass(const std::vector<SDL_Event> &events) {
        // The pass starts from the stored mouse position and gathers motion in p. Returning at a
        // quit skips screen_finish_pass, and with it the storing of that motion.
        screen_pass p = {0, false, screen_state.mouse_x, screen_state.mouse_y};
        for (const SDL_Event &e : events)
            if (!screen_handle_event(screen_state, e, p)) return -1;
        // Turns the gathered motion into at most one code, after those of the other events, and
        // returns how many codes the pass made.
        return screen_finish_pass(screen_state, p);
    }
};

TEST_F(ScreenInput, MotionIsFoldedIntoOneCodeAfterTheOthers) {
    // Four events make two codes: the button's, queued when it is handled, and one for the last
    // position, (12, 22). The positions in between are lost on purpose.
    EXPECT_EQ(pass({motion_event(10, 20), motion_event(11, 21), button_event(1, true), motion_event(12, 22)}), 2);
    EXPECT_EQ(drain_event_codes(), (std::vector<uint32_t>{code(2, 1), code(1, 12 << 12 | 22)}));
    int32_t x = -1, y = -1;
    Screen$GetMouseState(&x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 22);
    // Back to the stored position: no code.
    EXPECT_EQ(pass({motion_event(40, 40), motion_event(12, 22)}), 0);
    EXPECT_TRUE(drain_event_codes().empty());
    // The button from the first pass is still held. Button 1 is bit 4 of the state, button 2 is
    // bit 2 and button 3 is bit 1.
    EXPECT_EQ(Screen$GetMouseState(nullptr, nullptr), 4);
}

TEST_F(ScreenInput, MotionIsClampedToTheWindow) {
    // The pointer may lie outside the screen: -5 becomes 0 and 900 becomes 767, the last row.
    EXPECT_EQ(pass({motion_event(-5, 900)}), 1);
    EXPECT_EQ(drain_event_codes(), (std::vector<uint32_t>{code(1, 0 << 12 | 767)}));
    EXPECT_EQ(pass({motion_event(5000, -3)}), 1);
    EXPECT_EQ(drain_event_codes(), (std::vector<uint32_t>{code(1, 1023 << 12 | 0)}));
    int32_t x = -1;
    // Either pointer may be null when the caller does not want that coordinate.
    Screen$GetMouseState(&x, nullptr);
    EXPECT_EQ(x, 1023);
}

TEST_F(ScreenInput, ButtonsOneToThree) {
    EXPECT_EQ(pass({button_event(1, true)}), 1);
    EXPECT_EQ(Screen$GetMouseState(nullptr, nullptr), 4);
    // Buttons 4 and 5 make no code and do not touch the state, so four events count as 2 and the
    // state is 4 | 2 | 1 = 7.
    EXPECT_EQ(pass({button_event(2, true), button_event(3, true), button_event(4, true), button_event(5, false)}), 2);
    EXPECT_EQ(Screen$GetMouseState(nullptr, nullptr), 7);
    EXPECT_EQ(pass({button_event(1, false), button_event(3, false)}), 2);
    EXPECT_EQ(Screen$GetMouseState(nullptr, nullptr), 2);
    EXPECT_EQ(drain_event_codes(),
              (std::vector<uint32_t>{code(2, 1), code(2, 2), code(2, 3), code(3, 1), code(3, 3)}));
}

// SDL's report of where the pointer came into the window: a motion that moved
// nothing, right after the window's enter event.
std::vector<SDL_Event> entered_at(int32_t x, int32_t y) { return {window_event(SDL_WINDOWEVENT_ENTER), motion_event(x, y)}; }

// A motion that really moved: xrel is not 0, whereas motion_event leaves both relative fields at
// 0, as in entered_at.
SDL_Event moved_to(int32_t x, int32_t y) {
    SDL_Event e = motion_event(x, y);
    e.motion.xrel = 1;
    return e;
}

// A held position gives no code and does not show in Screen$GetMouseState, which still reports (0,
// 0). A real motion replaces it, a click sends it first so that the button has a place, and
// leaving the window discards it.
TEST_F(ScreenInput, APointerAtRestWhereItCameInIsHeldUntilItMovesOrClicks) {
    // The outer list holds passes and the inner ones their events; the split matters because a
    // position must stay held from one pass to the next.
    struct entry_case {
        const char *name;
        std::vector<std::vector<SDL_Event>> passes;
        std::vector<uint32_t> codes;
        int32_t x, y;
    } cases[] = {
        {"the window opened under the pointer", {entered_at(512, 384)}, {}, 0, 0},
        {"held over later passes", {entered_at(512, 384), {window_event(SDL_WINDOWEVENT_EXPOSED)}}, {}, 0, 0},
        {"then moved", {entered_at(512, 384), {moved_to(513, 384)}}, {code(1, 513 << 12 | 384)}, 513, 384},
        {"then clicked: the place before the button",
         {entered_at(512, 384), {button_event(1, true), button_event(1, false)}},
         {code(1, 512 << 12 | 384), code(2, 1), code(3, 1)}, 512, 384},
        {"left again without moving inside", {entered_at(512, 384), {window_event(SDL_WINDOWEVENT_LEAVE)},
          {button_event(1, true)}}, {code(2, 1)}, 0, 0},
        {"a motion without an enter event", {{motion_event(10, 20)}}, {code(1, 10 << 12 | 20)}, 10, 20},
    };
    for (const entry_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the global record, so a held position or button from one would change
        // the codes of the next.
        screen_reset_input(screen_state);
        for (const std::vector<SDL_Event> &events : c.passes) pass(events);
        EXPECT_EQ(drain_event_codes(), c.codes);
        int32_t x = -1, y = -1;
        Screen$GetMouseState(&x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// The events of one pass and what they must leave behind. The result counts event codes, not scan
// bytes, and is -1 for a quit; codes and bytes come from two separate queues.
struct key_case {
    const char *name;
    std::vector<SDL_Event> events;
    int32_t result;
    std::vector<uint32_t> codes;
    std::vector<int32_t> bytes;
};

TEST_F(ScreenInput, KeysGiveCodesAndScanBytes) {
    // Codes and scan bytes are independent: F1 and Alt have bytes but no code, and typed text has
    // a code but no bytes. On Ctrl+Q the Ctrl press stays queued while Q leaves nothing. With Ctrl
    // and Alt both down, F and V are kept from the guest, and so is the release of such a key even
    // when Ctrl and Alt went up before it; the next F press, code 0x66 and byte 0x2B, goes through
    // again.
    const key_case cases[] = {
        {"A pressed and released, with its text",
         {key_event(SDLK_a, SDL_SCANCODE_A, true), text_event("a"), key_event(SDLK_a, SDL_SCANCODE_A, false)},
         3,
         {code(4, 0x61), code(6, 0x61), code(5, 0x61)},
         {0x1C, 0xF0, 0x1C}},
        {"Up arrow", {key_event(SDLK_UP, SDL_SCANCODE_UP, true), key_event(SDLK_UP, SDL_SCANCODE_UP, false)}, 2,
         {code(4, 0x107), code(5, 0x107)}, {0xE0, 0x75, 0xE0, 0xF0, 0x75}},
        {"F1 has scan bytes only", {key_event(SDLK_F1, SDL_SCANCODE_F1, true), key_event(SDLK_F1, SDL_SCANCODE_F1, false)},
         0, {}, {0x05, 0xF0, 0x05}},
        {"Print Screen gives nothing", {key_event(SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, true)}, 0, {}, {}},
        {"Shift and a digit", {key_event(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, true), key_event(SDLK_1, SDL_SCANCODE_1, true),
          text_event("!")}, 3, {code(4, 0x110), code(4, 0x31), code(6, 0x21)}, {0x12, 0x16}},
        {"a repeat is another press",
         {key_event(SDLK_x, SDL_SCANCODE_X, true), key_event(SDLK_x, SDL_SCANCODE_X, true)}, 2,
         {code(4, 0x78), code(4, 0x78)}, {0x22, 0x22}},
        {"Q without Ctrl", {key_event(SDLK_q, SDL_SCANCODE_Q, true)}, 1, {code(4, 0x71)}, {0x15}},
        {"left Ctrl then Q quits", {key_event(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true), key_event(SDLK_q, SDL_SCANCODE_Q, true)},
         -1, {code(4, 0x112)}, {0x14}},
        {"right Ctrl then Q quits", {key_event(SDLK_RCTRL, SDL_SCANCODE_RCTRL, true), key_event(SDLK_q, SDL_SCANCODE_Q, true)},
         -1, {code(4, 0x113)}, {0xE0, 0x14}},
        {"Q after Ctrl was released",
         {key_event(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true), key_event(SDLK_LCTRL, SDL_SCANCODE_LCTRL, false),
          key_event(SDLK_q, SDL_SCANCODE_Q, true)},
         3, {code(4, 0x112), code(5, 0x112), code(4, 0x71)}, {0x14, 0xF0, 0x14, 0x15}},
        {"Q released with Ctrl held", {key_event(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true), key_event(SDLK_q, SDL_SCANCODE_Q, false)},
         2, {code(4, 0x112), code(5, 0x71)}, {0x14, 0xF0, 0x15}},
        {"typed e acute", {text_event("\xC3\xA9")}, 1, {code(6, 0xE9)}, {}},
        {"a three-byte character", {text_event("\xE2\x82\xAC")}, 1, {code(6, 0x3F)}, {}},
        {"empty text", {text_event("")}, 0, {}, {}},
        {"wheel and exposure give no input", {plain_event(SDL_MOUSEWHEEL), window_event(SDL_WINDOWEVENT_EXPOSED)}, 0, {}, {}},
        {"Ctrl+Alt+F is the host's, press and release",
         {key_event(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true), key_event(SDLK_LALT, SDL_SCANCODE_LALT, true),
          key_event(SDLK_f, SDL_SCANCODE_F, true), key_event(SDLK_f, SDL_SCANCODE_F, false)},
         1, {code(4, 0x112)}, {0x14, 0x11}},
        {"Ctrl+Alt+V too, with the right-hand keys",
         {key_event(SDLK_RCTRL, SDL_SCANCODE_RCTRL, true), key_event(SDLK_RALT, SDL_SCANCODE_RALT, true),
          key_event(SDLK_v, SDL_SCANCODE_V, true), key_event(SDLK_v, SDL_SCANCODE_V, false)},
         1, {code(4, 0x113)}, {0xE0, 0x14, 0xE0, 0x11}},
        {"a host key released after Ctrl and Alt",
         {key_event(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true), key_event(SDLK_LALT, SDL_SCANCODE_LALT, true),
          key_event(SDLK_f, SDL_SCANCODE_F, true), key_event(SDLK_LCTRL, SDL_SCANCODE_LCTRL, false),
          key_event(SDLK_LALT, SDL_SCANCODE_LALT, false), key_event(SDLK_f, SDL_SCANCODE_F, false),
          key_event(SDLK_f, SDL_SCANCODE_F, true)},
         3, {code(4, 0x112), code(5, 0x112), code(4, 0x66)}, {0x14, 0x11, 0xF0, 0x14, 0xF0, 0x11, 0x2B}},
        {"Alt+F is the guest's",
         {key_event(SDLK_LALT, SDL_SCANCODE_LALT, true), key_event(SDLK_f, SDL_SCANCODE_F, true)}, 1,
         {code(4, 0x66)}, {0x11, 0x2B}},
        {"Ctrl+V is the guest's",
         {key_event(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true), key_event(SDLK_v, SDL_SCANCODE_V, true)}, 2,
         {code(4, 0x112), code(4, 0x76)}, {0x14, 0x2A}},
        {"Ctrl+Alt+Q quits", {key_event(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true), key_event(SDLK_LALT, SDL_SCANCODE_LALT, true),
          key_event(SDLK_q, SDL_SCANCODE_Q, true)}, -1, {code(4, 0x112)}, {0x14, 0x11}},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases end with keys still down. The Alt left held by the Alt+F case would turn the
        // following Ctrl+V into a host key.
        screen_reset_input(screen_state);
        EXPECT_EQ(pass(c.events), c.result);
        EXPECT_EQ(drain_event_codes(), c.codes);
        EXPECT_EQ(drain_scan_codes(), c.bytes);
    }
}

TEST(ScreenView, LargestWholeFactorCentredOrShrunkToFit) {
    // While the screen fits, the scale is the largest whole number that suits both directions:
    // 3100 x 1600 would allow 3 across but just 2 down, so 2048 x 1536 sits at (3100 - 2048) / 2 =
    // 526 and (1600 - 1536) / 2 = 32. A smaller window shrinks the picture: at height 700 the
    // width is 700 * 1024 / 768 = 933, rounded down. By the same rounding a 1 x 1 window gets a
    // view of height 0.
    struct {
        int32_t window_w, window_h;
        SDL_Rect view;
    } cases[] = {
        {1024, 768, {0, 0, 1024, 768}},
        {2048, 1536, {0, 0, 2048, 1536}},
        {1500, 1000, {238, 116, 1024, 768}},
        {2047, 1536, {511, 384, 1024, 768}},
        {3100, 1600, {526, 32, 2048, 1536}},
        {4096, 3072, {0, 0, 4096, 3072}},
        {1366, 700, {216, 0, 933, 700}},  // a laptop screen: shrunk with its proportions
        {800, 768, {0, 84, 800, 600}},
        {1, 1, {0, 0, 1, 0}},
        {0, 0, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SDL_Rect v = screen_fit_view(c.window_w, c.window_h, 1024, 768);
        EXPECT_EQ((std::vector<int>{v.x, v.y, v.w, v.h}), (std::vector<int>{c.view.x, c.view.y, c.view.w, c.view.h}))
            << c.window_w << "x" << c.window_h;
    }
}

TEST_F(ScreenInput, MotionIsExactToTheScreenPixelAtEveryScale) {
    // The view's origin is subtracted, then the distance is scaled to the screen and rounded down:
    // 201 in a view 2048 wide is 201 * 1024 / 2048 = 100, the same pixel as 200. In the half-size
    // view 511 becomes 1022, so odd pixels cannot be reached there.
    struct {
        SDL_Rect view;
        int32_t window_x, window_y, x, y;
    } cases[] = {
        {{0, 0, 2048, 1536}, 201, 401, 100, 200},
        {{0, 0, 2048, 1536}, 200, 400, 100, 200},
        {{0, 0, 2048, 1536}, 0, 0, 0, 0},
        {{0, 0, 2048, 1536}, 2047, 1535, 1023, 767},
        {{0, 0, 3072, 2304}, 3071, 2, 1023, 0},
        {{238, 116, 1024, 768}, 238, 116, 0, 0},
        {{238, 116, 1024, 768}, 237, 115, 0, 0},  // the letterbox clamps to the edge
        {{238, 116, 1024, 768}, 1261, 883, 1023, 767},
        {{238, 116, 1024, 768}, 1262, 884, 1023, 767},
        {{238, 116, 1024, 768}, 300, 200, 62, 84},
        {{0, 84, 512, 384}, 511, 84 + 383, 1022, 766},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.window_x << ", " << c.window_y << " in a view at " << c.view.x << ", "
                                          << c.view.y << " of " << c.view.w << "x" << c.view.h);
        screen_state.view = c.view;
        // Starts from a position no motion can give, so that an expected (0, 0) has to be written
        // by this pass.
        screen_state.mouse_x = screen_state.mouse_y = -1;
        pass({motion_event(c.window_x, c.window_y)});
        EXPECT_EQ(screen_state.mouse_x, c.x);
        EXPECT_EQ(screen_state.mouse_y, c.y);
    }
    // The record outlives this test, and SetUp does not assign the view. The other motion tests of
    // the fixture count on window and screen coordinates being the same, as they are with an empty
    // view.
    screen_state.view = {};
}

TEST_F(ScreenInput, WindowEventsShowTheWholePictureAgain) {
    // These events may leave the window without its picture, so the whole screen becomes pending.
    // MOVED is the counterexample: it must not cause a redraw.
    for (uint8_t what : {SDL_WINDOWEVENT_SHOWN, SDL_WINDOWEVENT_EXPOSED, SDL_WINDOWEVENT_RESTORED,
                         SDL_WINDOWEVENT_MAXIMIZED, SDL_WINDOWEVENT_SIZE_CHANGED, SDL_WINDOWEVENT_MOVED}) {
        SCOPED_TRACE(int(what));
        // Cleared before each event, so that the pending area can come from this event alone.
        screen_state.dirty = 0;
        screen_state.dirty_rect = {};
        EXPECT_EQ(pass({window_event(what)}), 0);
        bool shown_again = what != SDL_WINDOWEVENT_MOVED;
        EXPECT_EQ(screen_state.dirty, shown_again ? 1 : 0);
        const SDL_Rect &d = screen_state.dirty_rect;
        EXPECT_EQ((std::vector<int>{d.x, d.y, d.w, d.h}),
                  shown_again ? (std::vector<int>{0, 0, 1024, 768}) : (std::vector<int>{0, 0, 0, 0}));
    }
    screen_state.dirty = 0;
    screen_state.dirty_rect = {};
}

// Pasted text enters the scan-code queue a character at a time: once the
// guest has read the last one, the pace allows and Ctrl and Alt are up.
TEST_F(ScreenInput, PastedTextIsTypedWhenTheGuestIsReady) {
    // H needs Shift around it, and the carriage return makes no keys of its own: the character
    // typed after H is i.
    typing_start(screen_state.typing, "H\ri", 1000);
    // With Ctrl or Alt down the typed letters would reach the guest as shortcuts, so the text has
    // to wait although it is due at 1000.
    screen_state.ctrl_down = 1;
    screen_type_due(screen_state, 1000);
    EXPECT_TRUE(drain_scan_codes().empty()) << "Ctrl is still held";
    screen_state.ctrl_down = 0;
    screen_state.alt_down = 1;
    screen_type_due(screen_state, 1000);
    EXPECT_TRUE(drain_scan_codes().empty()) << "Alt is still held";
    screen_state.alt_down = 0;
    // Both modifiers are up and the queue is empty, so H goes in now, and the pace runs from this
    // time.
    screen_type_due(screen_state, 1000);
    screen_type_due(screen_state, 1000 + TYPING_PACE_MS);  // the queue still holds H
    // Shift down, H down, H up, Shift up: 12, 33, F0 33, F0 12, entered together as one character.
    // The second call above added nothing, though the pace allowed it.
    EXPECT_EQ(drain_scan_codes(), (std::vector<int32_t>{0x12, 0x33, 0xF0, 0x33, 0xF0, 0x12}));
    // One millisecond short of the pace. The call refused for the full queue did not push the due
    // time back, as the next call shows.
    screen_type_due(screen_state, 1000 + TYPING_PACE_MS - 1);
    EXPECT_TRUE(drain_scan_codes().empty()) << "not yet due";
    screen_type_due(screen_state, 1000 + TYPING_PACE_MS);
    EXPECT_EQ(drain_scan_codes(), (std::vector<int32_t>{0x43, 0xF0, 0x43}));
    // With the last character typed, nothing is left pending.
    EXPECT_FALSE(typing_pending(screen_state.typing));
}

TEST_F(ScreenInput, QuitAndCloseStopAtOnceWithoutStoringMotion) {
    const std::pair<const char *, SDL_Event> quits[] = {
        {"quit", plain_event(SDL_QUIT)},
        {"terminating", plain_event(SDL_APP_TERMINATING)},
        {"window closed", window_event(SDL_WINDOWEVENT_CLOSE)},
    };
    for (auto [name, quit] : quits) {
        SCOPED_TRACE(name);
        // The motion comes before the quit and the button after it: the first is dropped because
        // the pass is not finished, the second because it is not handled at all.
        EXPECT_EQ(pass({motion_event(100, 100), quit, button_event(1, true)}), -1);
        EXPECT_TRUE(drain_event_codes().empty());
        int32_t x = -1;
        // State 0 and x 0 show that neither the button nor the motion reached the record.
        EXPECT_EQ(Screen$GetMouseState(&x, nullptr), 0);
        EXPECT_EQ(x, 0);
    }
}

TEST_F(ScreenInput, FullQueuesDropTheNewest) {
    std::vector<SDL_Event> clicks;
    for (int i = 0; i < 260; i++) {
        // The button number runs 1, 2, 3, 1 and so on, so the codes at both ends of the queue show
        // which clicks were kept.
        clicks.push_back(button_event(1 + i % 3, true));
        clicks.push_back(button_event(1 + i % 3, false));
    }
    EXPECT_EQ(pass(clicks), 520);  // the dropped codes still count
    std::vector<uint32_t> codes = drain_event_codes();
    // Of 520 codes the first 512 stay and the last 8 are dropped. Entry 511 is the release of
    // click 255, and 255 % 3 = 0 makes that button 1.
    ASSERT_EQ(codes.size(), 512u);
    EXPECT_EQ(codes.front(), code(2, 1));
    EXPECT_EQ(codes.back(), code(3, 1 + 255 % 3));
    EXPECT_EQ(Screen$NextEvent(), 0u);

    // 511 bytes wait; Up's E0 fits, its make code and all later bytes do not.
    std::vector<SDL_Event> keys(511, key_event(SDLK_a, SDL_SCANCODE_A, true));
    keys.push_back(key_event(SDLK_UP, SDL_SCANCODE_UP, true));
    keys.push_back(key_event(SDLK_b, SDL_SCANCODE_B, true));
    // 511 + 1 + 1 key codes are counted, though the code queue too has room for just 512.
    EXPECT_EQ(pass(keys), 513);
    std::vector<int32_t> bytes = drain_scan_codes();
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes[510], 0x1C);
    // A scan sequence can be cut in the middle: the prefix took the last place, and its make code
    // 0x75 was lost.
    EXPECT_EQ(bytes[511], 0xE0);
    // An empty scan queue gives -1, whereas an empty event queue gives 0.
    EXPECT_EQ(Screen$NextScanCode(), -1);
}

TEST_F(ScreenInput, RingsWrapAround) {
    // Taking and putting past the end of the ring keeps the order.
    for (int round = 0; round < 3; round++) {
        std::vector<SDL_Event> keys;
        // Alternating B (0x32) and A (0x1C) makes a lost or swapped byte visible. 300 bytes a
        // round pass the ring's 512 places in the second round.
        for (int i = 0; i < 300; i++) keys.push_back(key_event(SDLK_a, i % 2 ? SDL_SCANCODE_A : SDL_SCANCODE_B, true));
        pass(keys);
        // The same keys fill the event queue as well; it is emptied each round, and its contents
        // do not matter here.
        drain_event_codes();
        std::vector<int32_t> bytes = drain_scan_codes();
        ASSERT_EQ(bytes.size(), 300u);
        for (int i = 0; i < 300; i++) ASSERT_EQ(bytes[i], i % 2 ? 0x1C : 0x32) << round << " " << i;
    }
}

// The module on SDL's dummy video driver: real SDL calls and SDL's own event
// queue, no display.
class ScreenDummy : public ::testing::Test {
protected:
    // One bit per pixel: 1024 * 768 / 8 = 0x18000 bytes. The open screen keeps a pointer into this
    // buffer, so it must not be resized before TearDown closes the screen.
    std::vector<uint8_t> fb = std::vector<uint8_t>(0x18000, 0);

    // The hints have to be set before Open starts SDL's video, as SDL reads the driver's name at
    // that point.
    void SetUp() override { use_dummy_video(); }
    void TearDown() override { Screen$Close(); }

    // Passes the full buffer size for a smaller screen too, which then uses just the first part of
    // it.
    bool open(int32_t width = 1024, int32_t height = 768) {
        return Screen$Open(fb.data(), static_cast<int32_t>(fb.size()), width, height, WORDS | UP);
    }
    // Reads the converted host pixels, top row first. It checks no bounds and needs an open
    // screen, as Close sets the pixel pointer to null.
    uint32_t pixel(int32_t x, int32_t y) { return screen_state.pixels[y * screen_state.width + x]; }
    // SDL_PushEvent copies the event, so a by-value parameter will do. The function returns void
    // because ASSERT_EQ returns from it on failure.
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    // Lets the window's own start-up events go by.
    static void settle() { Screen$ProcessEvents(0); }
};

TEST_F(ScreenDummy, OpenShowsWhiteThenTheWholeFramebuffer) {
    fb[0] = 0x01;
    ASSERT_TRUE(open()) << SDL_GetError();
    ASSERT_NE(screen_state.window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(screen_state.window), "Veltrin Screen (SDL)");
    EXPECT_EQ(screen_state.sdl_ready, 1);
    // Open marks the whole screen as pending but converts nothing yet: the pixels stay white until
    // the first Screen$ProcessEvents.
    EXPECT_EQ(screen_state.dirty, 1);
    EXPECT_TRUE(std::all_of(screen_state.pixels, screen_state.pixels + 1024 * 768, [](uint32_t p) { return p == WHITE; }));
    // The window's start-up events may come in this call, so it checks for no exact count, just
    // that there was no quit.
    EXPECT_GE(Screen$ProcessEvents(0), 0);
    EXPECT_EQ(pixel(0, 767), WHITE);
    EXPECT_EQ(pixel(1, 767), BLACK);
    EXPECT_EQ(pixel(1023, 0), BLACK);
    EXPECT_EQ(screen_state.dirty, 0);
    EXPECT_EQ(screen_state.dirty_rect.w, 0);
    // Later changes show only once their rows are pushed.
    fb[0x17FFF] = 0x80;
    // Handling events does not read the framebuffer again by itself; without a pushed area the old
    // pixel stays.
    settle();
    EXPECT_EQ(pixel(1023, 0), BLACK);
    // Row 0 at the top is the last row of the bottom-up framebuffer, where byte 0x17FFF with bit
    // 0x80 is pixel 1023.
    Screen$UpdateArea(0, 0, 1024, 1);
    settle();
    EXPECT_EQ(pixel(1023, 0), WHITE);
}

TEST_F(ScreenDummy, SecondOpenReplacesTheWindow) {
    ASSERT_TRUE(open());
    // Keeps the window's ID, not its pointer: the new window might be given the same address, but
    // looking up the ID shows that the first one is gone.
    uint32_t first = SDL_GetWindowID(screen_state.window);
    // Leaves a small pending area and a mouse position behind, both of which the second Open must
    // replace.
    Screen$UpdateArea(0, 0, 10, 10);
    screen_state.mouse_x = 5;
    ASSERT_TRUE(open(640, 480));
    EXPECT_EQ(SDL_GetWindowFromID(first), nullptr);
    int w = 0, h = 0;
    SDL_GetWindowSize(screen_state.window, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(screen_state.mouse_x, 0);
    const SDL_Rect &d = screen_state.dirty_rect;
    // The pending area has the new size; a box kept from the first window would be 10 x 10 or 1024
    // x 768.
    EXPECT_EQ((std::vector<int>{d.x, d.y, d.w, d.h}), (std::vector<int>{0, 0, 640, 480}));
    settle();
    EXPECT_EQ(pixel(639, 479), BLACK);
}

TEST_F(ScreenDummy, CloseFreesAndKeepsSdl) {
    Screen$Close();  // nothing open: harmless
    ASSERT_TRUE(open());
    // A null cursor image leaves no cursor in the record.
    Screen$SetCursor(nullptr, 16, 16, 0, 0);
    EXPECT_EQ(screen_state.cursor, nullptr);
    Screen$Close();
    EXPECT_EQ(screen_state.window, nullptr);
    EXPECT_EQ(screen_state.pixels, nullptr);
    EXPECT_EQ(screen_state.fb, nullptr);
    EXPECT_EQ(screen_state.fb_size, 0);
    // Close lets go of the window and the buffers but leaves SDL started, so the Open at the end
    // works again.
    EXPECT_EQ(screen_state.sdl_ready, 1);
    // Without a window the result is -1, the same as for a quit, so a guest's event loop ends in
    // both cases.
    EXPECT_EQ(Screen$ProcessEvents(0), -1);
    Screen$SetCursorPos(3, 4);  // no window: nothing
    ASSERT_TRUE(open());
}

TEST_F(ScreenDummy, EventsComeThroughSdlsQueue) {
    ASSERT_TRUE(open());
    // Takes the window's start-up events away first; the exact counts below would otherwise depend
    // on the driver.
    settle();
    EXPECT_EQ(Screen$ProcessEvents(0), 0);
    for (int i = 0; i < 3; i++) push(motion_event(10 + i, 20 + i));
    push(key_event(SDLK_UP, SDL_SCANCODE_UP, true));
    push(text_event("\xC3\xA9"));
    // Three motions, a key and a text make 3 codes. The motion code comes last, though its events
    // were pushed first.
    EXPECT_EQ(Screen$ProcessEvents(0), 3);
    EXPECT_EQ(drain_event_codes(), (std::vector<uint32_t>{code(4, 0x107), code(6, 0xE9), code(1, 12 << 12 | 22)}));
    EXPECT_EQ(drain_scan_codes(), (std::vector<int32_t>{0xE0, 0x75}));
    // A waiting call returns as soon as an event is there.
    push(button_event(3, true));
    // The event is already queued, so the 10 second limit should not be used up; a call that slept
    // through it would show as a slow test, not as a failure.
    EXPECT_EQ(Screen$ProcessEvents(10000), 1);
    EXPECT_EQ(Screen$GetMouseState(nullptr, nullptr), 1);
}

TEST_F(ScreenDummy, QuitLeavesTheLaterEventsWaiting) {
    ASSERT_TRUE(open());
    settle();
    push(motion_event(50, 60));
    push(plain_event(SDL_QUIT));
    push(button_event(1, true));
    // Stops at the quit, so the motion before it is dropped and the button press remains in SDL's
    // queue.
    EXPECT_EQ(Screen$ProcessEvents(0), -1);
    EXPECT_EQ(Screen$GetMouseState(nullptr, nullptr), 0);
    // The next call picks up the waiting press and returns 1. Its single code shows that the
    // motion to (50, 60) did not come back.
    EXPECT_EQ(Screen$ProcessEvents(0), 1);
    EXPECT_EQ(drain_event_codes(), (std::vector<uint32_t>{code(2, 1)}));
    push(window_event(SDL_WINDOWEVENT_CLOSE));
    EXPECT_EQ(Screen$ProcessEvents(0), -1);
}

TEST(ScreenTicks, CountMillisecondsWithoutAWindow) {
    uint32_t start = Screen$GetTicks();
    SDL_Delay(20);
    uint32_t later = Screen$GetTicks();
    // The unsigned difference stays right even if the counter wraps between the two readings. The
    // upper bound would catch a wrong unit: 20 ms counted in microseconds is at least 20000.
    EXPECT_GE(later - start, 20u);
    EXPECT_LT(later - start, 10000u);
}

TEST(ScreenExports, TheExecutableExportsTheTwelveFunctions) {
    // The path goes in as the shell's $0, outside the script text, so spaces in it need no further
    // quoting.
    process_result r = run_process({"/bin/sh", "-c", "nm -D --defined-only \"$0\"", veltrin_binary()});
    // 127 is the shell's status for a command it cannot find; the test is then skipped, while
    // other failures of nm still count.
    if (r.status == 127) GTEST_SKIP() << "nm is not installed";
    ASSERT_EQ(r.status, 0) << r.err;
    // " T " marks a global function in nm's listing. The newline after the name keeps
    // Screen$SetCursor from being found inside Screen$SetCursorPos.
    for (const char *name : {"Screen$begin$", "Screen$Open", "Screen$Close", "Screen$UpdateArea", "Screen$ProcessEvents",
                             "Screen$NextEvent", "Screen$GetMouseState", "Screen$SetCursor", "Screen$SetCursorPos",
                             "Screen$ShowCursor", "Screen$GetTicks", "Screen$NextScanCode"})
        EXPECT_NE(r.out.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
}

}  // namespace

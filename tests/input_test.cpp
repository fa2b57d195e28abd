#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "input.h"
#include "screen_state.h"

namespace {

uint32_t fake_now;
uint32_t fake_clock() { return fake_now; }

uint32_t code(uint32_t kind, uint32_t value) { return kind << 24 | value; }

// The registers from program start, over the Screen's queues, with a clock
// the test moves.
class Input : public ::testing::Test {
protected:
    void SetUp() override {
        board.key_pending = 0;
        board.key_code = 0;
        board.buttons_now = 0;
        board.buttons_shown = 0;
        board.button_queue = {};
        board.last_pop_ms = 0;
        screen_reset_input(screen_state);
        fake_now = 1000;
        board_clock = fake_clock;
    }
    void TearDown() override {
        board_clock = Screen$GetTicks;
        screen_reset_input(screen_state);
    }

    static void queue_events(const std::vector<uint32_t> &codes) {
        for (uint32_t c : codes) ASSERT_TRUE(ring_put(screen_state.event_queue, c));
    }
    static void queue_scan_bytes(const std::vector<uint8_t> &bytes) {
        for (uint8_t b : bytes) ASSERT_TRUE(ring_put(screen_state.scan_queue, b));
    }
    // The button bits the status word shows at this time.
    static uint32_t buttons_at(uint32_t now) {
        fake_now = now;
        return input_read_status() >> 24 & 7;
    }
};

TEST_F(Input, StatusWordCarriesThePositionCountedFromTheBottom) {
    struct {
        int32_t x, y;
        uint32_t status;
    } cases[] = {
        {0, 0, 767u << 12},         // also the word without a window
        {1100, 800, 1023},          // clamped right, below the bottom row
        {-3, -1, 767u << 12},       // left of and above the window
        {512, 767, 512},
        {1023, 1, 1023 | 766u << 12},
        {7, 400, 7 | 367u << 12},
    };
    for (auto c : cases) {
        screen_state.mouse_x = c.x;
        screen_state.mouse_y = c.y;
        EXPECT_EQ(input_read_status(), c.status) << c.x << ", " << c.y;
    }
}

TEST_F(Input, StatusWordFieldsTogether) {
    // Buttons right, middle, left held and a key byte waiting, at the top-right corner.
    screen_state.mouse_x = 1023;
    screen_state.mouse_y = 0;
    board.buttons_now = 7;
    queue_scan_bytes({0x1C});
    EXPECT_EQ(input_read_status(), 0x172FF3FFu);
    board.buttons_now = 4;
    EXPECT_EQ(input_read_status() >> 24, 0x14u);
    board.buttons_now = 1;
    input_read_keyboard();
    EXPECT_EQ(input_read_status() >> 24, 0x01u);
}

TEST_F(Input, ClicksBetweenReadsAreShownOneStateEvery30ms) {
    // Two clicks of the left button within one poll of the window.
    queue_events({code(2, 1), code(3, 1), code(2, 1), code(3, 1)});
    EXPECT_EQ(buttons_at(1000), 4u);
    EXPECT_EQ(board.buttons_now, 0);
    EXPECT_EQ(buttons_at(1010), 4u);
    EXPECT_EQ(buttons_at(1029), 4u);
    EXPECT_EQ(buttons_at(1030), 0u);
    EXPECT_EQ(buttons_at(1059), 0u);
    EXPECT_EQ(buttons_at(1060), 4u);
    EXPECT_EQ(buttons_at(1095), 0u);
    EXPECT_EQ(board.button_queue.count, 0);
    // With nothing queued the shown state follows at once.
    queue_events({code(2, 3)});
    EXPECT_EQ(buttons_at(1096), 0u);  // queued: still paced
    EXPECT_EQ(buttons_at(1125), 1u);
    board.buttons_now = 2;
    EXPECT_EQ(buttons_at(1126), 2u);
}

TEST_F(Input, PacingSurvivesTheClockWrapping) {
    board.last_pop_ms = 0xFFFFFFF0;
    queue_events({code(2, 2)});
    EXPECT_EQ(buttons_at(13), 0u);  // 29 ms later
    EXPECT_EQ(buttons_at(14), 2u);  // 30 ms later
}

TEST_F(Input, The65thQueuedStateIsDroppedButButtonsNowFollows) {
    std::vector<uint32_t> codes;
    for (int i = 0; i < 32; i++) {
        codes.push_back(code(2, 1));
        codes.push_back(code(3, 1));
    }
    codes.push_back(code(2, 2));  // 65th and 66th states: never shown
    codes.push_back(code(3, 2));
    codes.push_back(code(2, 3));  // 67th: buttons_now ends as right
    queue_events(codes);
    std::vector<uint32_t> shown;
    for (int i = 0; i < 64; i++) {
        shown.push_back(buttons_at(2000 + 30 * i));
        if (i == 0) {
            EXPECT_EQ(board.buttons_now, 1);
            EXPECT_EQ(board.button_queue.count, 63);
        }
    }
    for (int i = 0; i < 64; i++) ASSERT_EQ(shown[i], i % 2 ? 0u : 4u) << i;
    EXPECT_EQ(buttons_at(2000 + 30 * 64), 1u);
}

TEST_F(Input, OnlyButtonCodesReachTheButtons) {
    queue_events({code(1, 5 << 12 | 6), code(4, 0x61), code(6, 0x61), code(2, 2), code(5, 0x61), code(1, 7)});
    EXPECT_EQ(buttons_at(1000), 2u);
    EXPECT_EQ(board.buttons_now, 2);
    EXPECT_EQ(board.button_queue.count, 0);
    EXPECT_EQ(Screen$NextEvent(), 0u);  // all drained
    // Key and text codes never touch the keyboard register.
    EXPECT_EQ(input_read_status() & 0x10000000, 0u);
}

TEST_F(Input, KeyboardRegisterHoldsOneByte) {
    EXPECT_EQ(input_read_keyboard(), 0u);  // nothing taken yet
    queue_scan_bytes({0x1C, 0xF0, 0x1C, 0xE0});
    EXPECT_NE(input_read_status() & 0x10000000, 0u);
    EXPECT_NE(input_read_status() & 0x10000000, 0u);  // still the same byte
    EXPECT_EQ(screen_state.scan_queue.count, 3);
    EXPECT_EQ(input_read_keyboard(), 0x1Cu);
    EXPECT_EQ(input_read_keyboard(), 0x1Cu);  // no status read between: the same byte again
    std::vector<uint32_t> bytes;
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(input_read_status() & 0x10000000, 0u) << i;
        bytes.push_back(input_read_keyboard());
    }
    EXPECT_EQ(bytes, (std::vector<uint32_t>{0xF0, 0x1C, 0xE0}));
    EXPECT_EQ(input_read_status() & 0x10000000, 0u);
    EXPECT_EQ(input_read_keyboard(), 0xE0u);
}

// What a debugger reads: the registers as they stand, with the queued
// events, scan codes and the waiting key byte left for the guest.
TEST_F(Input, PeeksTakeAndConsumeNothing) {
    screen_state.mouse_x = 7;
    screen_state.mouse_y = 400;
    queue_scan_bytes({0x1C, 0x32});
    queue_events({code(event_kind_button_down, 1)});
    EXPECT_EQ(input_peek_status(), 7 | 367u << 12) << "nothing taken from the queues yet";
    EXPECT_EQ(input_read_status(), 7 | 367u << 12 | 4u << 24 | 1u << 28);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(input_peek_status(), 7 | 367u << 12 | 4u << 24 | 1u << 28);
        EXPECT_EQ(input_peek_keyboard(), 0x1Cu);
        EXPECT_EQ(board_peek_byte(MMIO_KEYBOARD), 0x1C);
        EXPECT_EQ(board_peek_byte(MMIO_INPUT_STATUS + 3), 0x07) << "narrow reads take the register's low byte";
    }
    EXPECT_EQ(input_read_keyboard(), 0x1Cu);
    EXPECT_EQ(input_read_status() >> 28 & 1, 1u) << "the second byte was still queued";
    EXPECT_EQ(input_read_keyboard(), 0x32u);
}

}  // namespace

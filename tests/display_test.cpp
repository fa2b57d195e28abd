/*
 * Tests how the board's framebuffer reaches the screen pixels. The fixture opens a screen over its
 * own RAM and runs one pass to use up the initial full push. Tests then write rows into RAM, set
 * the dirty band by hand and run another pass, so pixels change only for rows in the band. Memory
 * rows count from the bottom: row r shows at y = 767 - r.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board.h"
#include "screen_events.h"

namespace {

constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t BLACK = 0xFF000000;

// The board's screen over 1 MiB of RAM, on SDL's dummy video driver.
class Display : public ::testing::Test {
protected:
    std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE, 0);

    void SetUp() override {
        use_dummy_video();
        board.mem_base = ram.data();
        // Minimum above maximum means an empty band; a pass leaves this same state behind.
        board.dirty_min = FB_ROWS;
        board.dirty_max = -1;
        board_screen_open(1, false);
        ASSERT_TRUE(board_display_pass(0));  // the whole, black screen
    }
    void TearDown() override {
        // The screen points into ram, so it is closed before the fixture frees that memory.
        board_screen_close();
        board.mem_base = nullptr;
    }

    // Fills the memory only; the dirty band is left to the test.
    void fill_row(int32_t row) { memset(&ram[FB_BASE + FB_ROW_BYTES * row], 0xFF, FB_ROW_BYTES); }
    static uint32_t pixel(int32_t x, int32_t y) { return screen_state.pixels[y * 1024 + x]; }
};

TEST_F(Display, OpensTheFramebufferWordsBottomUpWithoutAPointer) {
    EXPECT_EQ(screen_state.fb, &ram[FB_BASE]);
    // One bit per pixel: 1024 / 8 = 128 bytes a row, times 768 rows.
    EXPECT_EQ(screen_state.fb_size, 0x18000);
    EXPECT_EQ(screen_state.width, 1024);
    EXPECT_EQ(screen_state.height, 768);
    EXPECT_EQ(screen_state.flags, screen_flag_words | screen_flag_bottom_up);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_EQ(pixel(0, 0), BLACK);
}

TEST_F(Display, PushesOnlyTheWrittenBandFlippedToScreenRows) {
    for (int32_t row = 9; row <= 13; row++) fill_row(row);
    board.dirty_min = 10;  // stores into rows 10 and 12
    board.dirty_max = 12;
    ASSERT_TRUE(board_display_pass(0));
    EXPECT_EQ(board.dirty_min, FB_ROWS);
    EXPECT_EQ(board.dirty_max, -1);
    // Rows 12, 11 and 10 land on y 755, 756 and 757. Row 11 is pushed because it lies between the
    // marked ends.
    EXPECT_EQ(pixel(0, 755), WHITE);
    EXPECT_EQ(pixel(1023, 756), WHITE);
    EXPECT_EQ(pixel(512, 757), WHITE);
    EXPECT_EQ(pixel(0, 754), BLACK);  // rows 13 and 9 were not marked
    EXPECT_EQ(pixel(0, 758), BLACK);

    fill_row(0);  // not marked: nothing pushed
    ASSERT_TRUE(board_display_pass(0));
    EXPECT_EQ(pixel(0, 767), BLACK);
}

TEST_F(Display, BandRunningPastTheLastRowIsClipped) {
    fill_row(767);
    board.dirty_min = 767;
    // Valid rows end at 767, so 768 must be cut off; row 767 is the top line, y = 0.
    board.dirty_max = 768;  // a misaligned store at the very end
    ASSERT_TRUE(board_display_pass(0));
    EXPECT_EQ(pixel(0, 0), WHITE);
    EXPECT_EQ(pixel(0, 1), BLACK);
}

TEST_F(Display, QuitEndsTheRun) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(board_display_pass(0));
    board_screen_close();
    EXPECT_EQ(screen_state.window, nullptr);
    // A pass on a closed screen also reports the end. TearDown then closes a second time.
    EXPECT_FALSE(board_display_pass(0));
}

TEST(DisplayOpen, FailureEndsTheProcess) {
    // This style runs the statement in a freshly started process, apart from any SDL state of
    // earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> ram(RAM_SIZE);
    EXPECT_EXIT(
        {
            board.mem_base = ram.data();
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "no_such_driver");
            board_screen_open(1, false);
        },
        ::testing::ExitedWithCode(1), "^SDL_Init failed: .*\ncannot open the screen\n$");
}

}  // namespace

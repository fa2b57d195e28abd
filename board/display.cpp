// The display's attachment to start-up and the run loop: the window over
// the framebuffer, and the pass after every slice that pushes the rows the
// guest wrote and takes the window's events.
#include <cstdio>
#include <cstdlib>

#include "board.h"
#include "screen.h"

namespace {

constexpr int32_t FB_LAYOUT = screen_flag_words | screen_flag_bottom_up;

// Pushes the band of rows written since the last push to the screen.
void board_push_rows() {
    if (board.dirty_max < board.dirty_min) return;
    // Framebuffer rows are stored bottom row first; the screen counts from the top.
    Screen$UpdateArea(0, FB_ROWS - 1 - board.dirty_max, FB_WIDTH, board.dirty_max - board.dirty_min + 1);
    board.dirty_min = FB_ROWS;
    board.dirty_max = -1;
    board.fb_pushes++;
}

}  // namespace

void board_screen_open(int32_t scale, bool fullscreen) {
    screen_configure(scale, fullscreen);
    if (!Screen$Open(board.mem_base + FB_BASE, FB_SIZE, FB_WIDTH, FB_ROWS, FB_LAYOUT)) {
        fputs("cannot open the screen\n", stderr);
        exit(1);
    }
    // The guest draws its own pointer.
    Screen$ShowCursor(0);
}

void board_screen_headless() { screen_attach_framebuffer(board.mem_base + FB_BASE, FB_SIZE, FB_WIDTH, FB_ROWS, FB_LAYOUT); }

bool board_display_pass(int32_t wait_ms) {
    board_push_rows();
    return Screen$ProcessEvents(wait_ms) >= 0;
}

uint32_t board_screen_version() {
    board_push_rows();
    return board.fb_pushes;
}

void board_screen_close() { Screen$Close(); }

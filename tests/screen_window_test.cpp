#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "screen_state.h"
#include "x_session.h"

namespace {

constexpr const char *X_CHILD = "VELTRIN_TEST_X_CHILD";

// Runs inside ScreenWindow.CursorAndPointer, in a process of its own whose
// SDL talks to that test's X server.
TEST(ScreenOnX, CursorAndPointer) {
    if (!getenv(X_CHILD)) GTEST_SKIP() << "runs as a child of ScreenWindow.CursorAndPointer";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    std::vector<uint8_t> fb(0x18000, 0);
    ASSERT_TRUE(Screen$Open(fb.data(), 0x18000, 1024, 768, 3)) << SDL_GetError();

    std::vector<uint8_t> arrow(16 * 16 / 8, 0xAA);
    Screen$SetCursor(arrow.data(), 16, 16, 1, 2);
    ASSERT_NE(screen_state.cursor, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_GetCursor(), screen_state.cursor);
    Screen$SetCursor(nullptr, 16, 16, 0, 0);
    EXPECT_EQ(screen_state.cursor, nullptr);
    EXPECT_EQ(SDL_GetCursor(), SDL_GetDefaultCursor());
    for (auto [w, h] : {std::pair{0, 16}, std::pair{16, -1}}) {
        Screen$SetCursor(arrow.data(), 16, 16, 0, 0);
        Screen$SetCursor(arrow.data(), w, h, 0, 0);
        EXPECT_EQ(screen_state.cursor, nullptr) << w << "x" << h;
        EXPECT_EQ(SDL_GetCursor(), SDL_GetDefaultCursor());
    }
    Screen$SetCursor(arrow.data(), 16, 16, 0, 0);
    Screen$Close();  // frees the cursor too
    EXPECT_EQ(screen_state.cursor, nullptr);
    ASSERT_TRUE(Screen$Open(fb.data(), 0x18000, 1024, 768, 3));

    EXPECT_EQ(Screen$ShowCursor(0), 1);  // the previous state
    EXPECT_EQ(Screen$ShowCursor(0), 0);
    EXPECT_EQ(Screen$ShowCursor(7), 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), 1);

    int wx = 0, wy = 0;
    SDL_GetWindowPosition(screen_state.window, &wx, &wy);
    Screen$SetCursorPos(100, 200);
    int gx = -1, gy = -1;
    SDL_GetGlobalMouseState(&gx, &gy);
    EXPECT_EQ(gx, wx + 100);
    EXPECT_EQ(gy, wy + 200);
    Screen$Close();
}

TEST(ScreenWindow, CursorAndPointer) {
    if (std::string missing = x_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
    x_server x;
    std::string why;
    ASSERT_TRUE(x.start(why)) << why;
    background_process child;
    ASSERT_TRUE(child.start({"/proc/self/exe", "--gtest_filter=ScreenOnX.CursorAndPointer"},
                            {x.display_env(), std::string(X_CHILD) + "=1"}));
    EXPECT_EQ(child.wait_exit(30), 0) << child.out() << child.err();
    EXPECT_NE(child.out().find("[  PASSED  ] 1 test"), std::string::npos) << child.out();
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gdb_stub.h"
#include "process.h"
#include "screen_state.h"
#include "test_files.h"
#include "x_session.h"

namespace {

constexpr const char *X_CHILD = "VELTRIN_TEST_X_CHILD";

// Runs inside ScreenWindow.CursorAndPointer, in a process of its own whose
// SDL talks to that test's X server; disabled, so that no ordinary run
// (nor CTest's discovery) takes it for a test of its own.
TEST(DISABLED_ScreenOnX, CursorAndPointer) {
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
    std::vector<std::string> env = x.client_env();
    env.push_back(std::string(X_CHILD) + "=1");
    ASSERT_TRUE(child.start(
        {"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_ScreenOnX.CursorAndPointer"}, env));
    EXPECT_EQ(child.wait_exit(30), 0) << child.out() << child.err();
    EXPECT_NE(child.out().find("[  PASSED  ] 1 test"), std::string::npos) << child.out();
}

// A guest image in a private folder, so that runs in parallel never share
// the wrapper that start-up writes beside it.
struct image_copy {
    temp_dir dir;
    std::string path;
    explicit image_copy(const std::string &name) : path(dir.file(name + ".bin")) {
        std::filesystem::copy_file(guest_image(name), path);
    }
};

// The lines of the text that start with the prefix, from the offset on.
std::string lines_starting(const std::string &text, const std::string &prefix, size_t from) {
    std::string result;
    std::istringstream in(text.substr(from));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) result += line + "\n";
    return result;
}

// The emulator running a guest in a window on a private X server.
class VeltrinWindow : public ::testing::Test {
protected:
    x_server x;
    background_process veltrin;
    std::string window;

    void SetUp() override {
        if (std::string missing = x_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
        std::string why;
        ASSERT_TRUE(x.start(why)) << why;
    }

    // Starts the guest and waits for its window and its first line.
    void run(const image_copy &image, const std::string &first_line) {
        ASSERT_TRUE(veltrin.start({veltrin_binary(), image.path}, x.client_env()));
        ASSERT_TRUE(veltrin.wait_for_output(first_line, 10)) << veltrin.out() << veltrin.err();
        window = find_window(x, "Veltrin Screen");
        ASSERT_FALSE(window.empty()) << "no window";
        // Keyboard input goes to the window under the pointer.
        xdotool(x, {"mousemove", "--window", window, "100", "100"});
        xdotool(x, {"windowfocus", window});
    }

    // Waits until the guest has printed these lines (of those with the
    // prefix) since the offset.
    bool wait_for_lines(const std::string &prefix, const std::string &expected, size_t from) {
        for (int i = 0; i < 250; i++) {
            if (lines_starting(veltrin.out(), prefix, from) == expected) return true;
            veltrin.wait_for_output("\n", 0.02, veltrin.out().size());
        }
        return false;
    }
};

TEST_F(VeltrinWindow, ShowsTheFramebufferBottomUpInWords) {
    image_copy image("screen_pattern");
    ASSERT_NO_FATAL_FAILURE(run(image, "drawn\n"));
    EXPECT_EQ(xdotool(x, {"getwindowname", window}), "Veltrin Screen (SDL)\n");
    const uint32_t W = 0xFFFFFF, B = 0x000000;
    const struct {
        int x, y;
        uint32_t pixel;
    } probes[] = {
        {0, 767, W},    {1, 767, B},    {31, 767, B},   {32, 767, B},   {62, 767, B},   {63, 767, W},
        {0, 0, W},      {3, 0, W},      {4, 0, B},      {1022, 0, B},   {1023, 0, W},   {1023, 767, B},
        {0, 384, W},    {1023, 384, W}, {0, 383, B},    {0, 385, B},    {511, 100, B},  {512, 100, W},
        {513, 100, B},  {806, 67, B},   {807, 67, W},   {808, 67, B},   {700, 700, B},
    };
    auto all_shown = [&](const rgb_image &shot) {
        if (shot.width != 1024 || shot.height != 768) return false;
        for (const auto &p : probes)
            if (shot.at(p.x, p.y) != p.pixel) return false;
        return true;
    };
    // Rows show after the display pass of the slice that wrote them.
    rgb_image shot;
    for (int i = 0; i < 100; i++)
        if (capture_window(x, window, shot) && all_shown(shot)) break;
    ASSERT_EQ(shot.width, 1024);
    ASSERT_EQ(shot.height, 768);
    for (const auto &p : probes) EXPECT_EQ(shot.at(p.x, p.y), p.pixel) << "pixel (" << p.x << ", " << p.y << ")";
    // Closing the window ends the run.
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

TEST_F(VeltrinWindow, KeysReachTheGuestAsScanCodes) {
    image_copy image("input_echo");
    ASSERT_NO_FATAL_FAILURE(run(image, "ready\n"));
    // The pointer that run() put over the window.
    ASSERT_TRUE(veltrin.wait_for_output("mouse x=100 y=667 buttons=0\n", 10)) << veltrin.out();
    const struct {
        std::vector<std::string> keys;
        const char *bytes;
    } cases[] = {
        {{"key", "a"}, "key 1C\nkey F0\nkey 1C\n"},
        {{"keydown", "shift", "keydown", "a", "keyup", "a", "keyup", "shift"},
         "key 12\nkey 1C\nkey F0\nkey 1C\nkey F0\nkey 12\n"},
        {{"key", "Up"}, "key E0\nkey 75\nkey E0\nkey F0\nkey 75\n"},
        {{"key", "F1"}, "key 05\nkey F0\nkey 05\n"},
        {{"key", "Return"}, "key 5A\nkey F0\nkey 5A\n"},
        {{"key", "KP_Enter"}, "key E0\nkey 5A\nkey E0\nkey F0\nkey 5A\n"},
        {{"key", "Home"}, "key E0\nkey 6C\nkey E0\nkey F0\nkey 6C\n"},
        {{"key", "comma"}, "key 41\nkey F0\nkey 41\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys[1]);
        size_t mark = veltrin.out().size();
        xdotool(x, c.keys);
        EXPECT_TRUE(wait_for_lines("key ", c.bytes, mark)) << lines_starting(veltrin.out(), "key ", mark);
    }
    // Ctrl+Q ends the run.
    xdotool(x, {"key", "ctrl+q"});
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

TEST_F(VeltrinWindow, MouseReachesTheGuestCountedFromTheBottom) {
    image_copy image("input_echo");
    ASSERT_NO_FATAL_FAILURE(run(image, "ready\n"));
    // The pointer that run() put over the window.
    ASSERT_TRUE(veltrin.wait_for_output("mouse x=100 y=667 buttons=0\n", 10)) << veltrin.out();
    const struct {
        std::vector<std::string> actions;
        const char *lines;
    } cases[] = {
        {{"mousemove", "--window", window, "10", "20"}, "mouse x=10 y=747 buttons=0\n"},
        {{"mousemove", "--window", window, "1023", "767"}, "mouse x=1023 y=0 buttons=0\n"},
        {{"mousemove", "--window", window, "0", "0"}, "mouse x=0 y=767 buttons=0\n"},
        {{"click", "1"}, "mouse x=0 y=767 buttons=4\nmouse x=0 y=767 buttons=0\n"},
        {{"click", "2"}, "mouse x=0 y=767 buttons=2\nmouse x=0 y=767 buttons=0\n"},
        {{"click", "3"}, "mouse x=0 y=767 buttons=1\nmouse x=0 y=767 buttons=0\n"},
        {{"mousedown", "1", "mousedown", "3", "mouseup", "1", "mouseup", "3"},
         "mouse x=0 y=767 buttons=4\nmouse x=0 y=767 buttons=5\nmouse x=0 y=767 buttons=1\nmouse x=0 y=767 buttons=0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.actions[0] + " " + c.actions.back());
        size_t mark = veltrin.out().size();
        xdotool(x, c.actions);
        EXPECT_TRUE(wait_for_lines("mouse ", c.lines, mark)) << lines_starting(veltrin.out(), "mouse ", mark);
    }
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

// While gdb holds the hart the run loop still shows the picture and takes
// the window's events: closing the window ends the run.
TEST_F(VeltrinWindow, StaysAliveWhileGdbHoldsTheHart) {
    stub_machine machine;
    machine.noscreen = false;
    machine.env = x.client_env();
    ASSERT_TRUE(machine.start(guest_image("screen_pattern"), {})) << machine.veltrin.err();
    ASSERT_TRUE(machine.veltrin.wait_for_output("drawn\n", 10)) << machine.veltrin.err();
    raw_client gdb;
    ASSERT_TRUE(gdb.connect_to(machine.port));
    EXPECT_EQ(gdb.request("?"), "S05");
    window = find_window(x, "Veltrin Screen");
    ASSERT_FALSE(window.empty());
    const uint32_t W = 0xFFFFFF, B = 0x000000;
    rgb_image shot;
    auto pattern_shown = [&] { return shot.width == 1024 && shot.at(0, 767) == W && shot.at(1, 767) == B; };
    for (int i = 0; i < 100 && !(capture_window(x, window, shot) && pattern_shown()); i++) {
    }
    EXPECT_TRUE(pattern_shown());
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(machine.veltrin.wait_exit(10), 0) << machine.veltrin.err();
}

TEST(VeltrinNoScreen, RunsWithoutAnyDisplay) {
    image_copy image("input_echo");
    background_process veltrin;
    ASSERT_TRUE(veltrin.start({veltrin_binary(), "--noscreen", image.path}, {"DISPLAY", "WAYLAND_DISPLAY"}));
    // Without a window the status word shows x 0, y 767 and no buttons.
    EXPECT_TRUE(veltrin.wait_for_output("ready\nmouse x=0 y=767 buttons=0\n", 10)) << veltrin.out() << veltrin.err();
    veltrin.interrupt();
    EXPECT_EQ(veltrin.wait_exit(10), 0);
    EXPECT_NE(veltrin.err().find("interrupted at "), std::string::npos) << veltrin.err();
}

TEST(VeltrinNoScreen, AScreenThatCannotOpenEndsStartUp) {
    image_copy image("input_echo");
    background_process veltrin;
    ASSERT_TRUE(veltrin.start({veltrin_binary(), image.path}, {"SDL_VIDEODRIVER=no_such_driver"}));
    EXPECT_EQ(veltrin.wait_exit(10), 1);
    EXPECT_EQ(veltrin.err().rfind("SDL_Init failed: ", 0), 0u) << veltrin.err();
    EXPECT_TRUE(veltrin.err().ends_with("\ncannot open the screen\n")) << veltrin.err();
    EXPECT_EQ(veltrin.out(), "");
}

}  // namespace

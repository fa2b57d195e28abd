#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gdb_stub.h"
#include "process.h"
#include "screen_state.h"
#include "test_files.h"
#include "x_session.h"

extern "C" {
#include "../guest/demo/keys.h"
}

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
    std::string screen_size = "1280x1024x24";  // of the X server

    void SetUp() override {
        if (std::string missing = x_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
        std::string why;
        ASSERT_TRUE(x.start(why, screen_size)) << why;
    }

    // Starts the guest (with these options) and waits for its window and
    // its first line.
    void run(const image_copy &image, const std::string &first_line, std::vector<std::string> options = {}) {
        options.insert(options.begin(), veltrin_binary());
        options.push_back(image.path);
        ASSERT_TRUE(veltrin.start(options, x.client_env()));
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

constexpr uint32_t WHITE_RGB = 0xFFFFFF, BLACK_RGB = 0x000000;

// Screen pixels of what screen_pattern draws.
struct pattern_probe {
    int x, y;
    uint32_t pixel;
};
constexpr pattern_probe PATTERN_PROBES[] = {
    {0, 767, WHITE_RGB},    {1, 767, BLACK_RGB},   {31, 767, BLACK_RGB},  {32, 767, BLACK_RGB},
    {62, 767, BLACK_RGB},   {63, 767, WHITE_RGB},  {0, 0, WHITE_RGB},     {3, 0, WHITE_RGB},
    {4, 0, BLACK_RGB},      {1022, 0, BLACK_RGB},  {1023, 0, WHITE_RGB},  {1023, 767, BLACK_RGB},
    {0, 384, WHITE_RGB},    {1023, 384, WHITE_RGB}, {0, 383, BLACK_RGB},  {0, 385, BLACK_RGB},
    {511, 100, BLACK_RGB},  {512, 100, WHITE_RGB}, {513, 100, BLACK_RGB}, {806, 67, BLACK_RGB},
    {807, 67, WHITE_RGB},   {808, 67, BLACK_RGB},  {700, 700, BLACK_RGB},
};

// Where the picture lies in a captured window, and how large its pixels are.
struct picture_place {
    int left = 0, top = 0, factor = 1;
};

// The window pixels that differ from the pattern ("" when none), every
// window pixel of each probed screen pixel looked at.
std::string pattern_misses(const rgb_image &shot, int width, int height, picture_place at = {}) {
    if (shot.width != width || shot.height != height)
        return "a capture of " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
    std::string misses;
    for (const pattern_probe &p : PATTERN_PROBES)
        for (int dy = 0; dy < at.factor; dy++)
            for (int dx = 0; dx < at.factor; dx++) {
                int wx = at.left + p.x * at.factor + dx, wy = at.top + p.y * at.factor + dy;
                if (shot.at(wx, wy) != p.pixel)
                    misses += "(" + std::to_string(wx) + ", " + std::to_string(wy) + ") ";
            }
    return misses;
}

// Captures the window until it shows the pattern, for at most the time
// given; the misses of the last capture.
std::string wait_for_pattern(const x_server &x, const std::string &window, double seconds, int width = 1024,
                             int height = 768, picture_place at = {}) {
    std::string misses = "no capture";
    auto start = std::chrono::steady_clock::now();
    do {
        rgb_image shot;
        if (capture_window(x, window, shot)) misses = pattern_misses(shot, width, height, at);
        if (misses.empty()) break;
    } while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds));
    return misses;
}

TEST_F(VeltrinWindow, ShowsTheFramebufferBottomUpInWords) {
    image_copy image("screen_pattern");
    ASSERT_NO_FATAL_FAILURE(run(image, "drawn\n"));
    EXPECT_EQ(xdotool(x, {"getwindowname", window}), "Veltrin Screen (SDL)\n");
    // Rows show after the display pass of the slice that wrote them.
    EXPECT_EQ(wait_for_pattern(x, window, 20), "");
    // Closing the window ends the run.
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

// A guest inside loops that only conditional branches close still reaches
// the run loop every slice: the display pass sees the window closed.
TEST_F(VeltrinWindow, ClosesWhileTheGuestSpinsInBranchLoops) {
    image_copy image("branch_spin");
    ASSERT_NO_FATAL_FAILURE(run(image, "spinning\n"));
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

// The guest draws once and then waits in wfi: the window shows the picture
// again after it was unmapped or covered, without the guest drawing.
TEST_F(VeltrinWindow, ShowsThePictureAgainAfterUnmapAndCover) {
    image_copy image("screen_pattern");
    ASSERT_NO_FATAL_FAILURE(run(image, "drawn\n"));
    ASSERT_EQ(wait_for_pattern(x, window, 20), "");
    xdotool(x, {"windowunmap", "--sync", window});
    xdotool(x, {"windowmap", "--sync", window});
    EXPECT_EQ(wait_for_pattern(x, window, 0.5), "") << "after unmap and map";
    ASSERT_TRUE(cover_window(x, window, 0.2));
    EXPECT_EQ(wait_for_pattern(x, window, 0.5), "") << "after being covered";
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

// The window's geometry as xdotool reports it, "WxH".
std::string window_size(const x_server &x, const std::string &window) {
    std::string geometry = xdotool(x, {"getwindowgeometry", window});
    size_t at = geometry.find("Geometry: ");
    return at == std::string::npos ? geometry : geometry.substr(at + 10, geometry.find('\n', at) - at - 10);
}

// Waits until the window has the size, for at most 5 s.
bool wait_for_size(const x_server &x, const std::string &window, const std::string &size) {
    for (int i = 0; i < 100; i++) {
        if (window_size(x, window) == size) return true;
        usleep(50000);
    }
    return false;
}

// A screen large enough for a window at twice the size.
class VeltrinLargeScreen : public VeltrinWindow {
protected:
    VeltrinLargeScreen() { screen_size = "2560x1600x24"; }
};

TEST_F(VeltrinLargeScreen, ScaledPictureIsSharpAndLetterboxedWhenResized) {
    image_copy image("screen_pattern");
    ASSERT_NO_FATAL_FAILURE(run(image, "drawn\n", {"--scale", "2"}));
    EXPECT_EQ(window_size(x, window), "2048x1536");
    EXPECT_EQ(wait_for_pattern(x, window, 20, 2048, 1536, {0, 0, 2}), "");
    // Resized: the largest whole factor, 1, centred on black.
    xdotool(x, {"windowsize", "--sync", window, "1500", "1000"});
    ASSERT_TRUE(wait_for_size(x, window, "1500x1000")) << window_size(x, window);
    EXPECT_EQ(wait_for_pattern(x, window, 2, 1500, 1000, {238, 116, 1}), "");
    rgb_image shot;
    ASSERT_TRUE(capture_window(x, window, shot));
    // Screen row 384 is white from edge to edge; beside it lies the letterbox.
    EXPECT_EQ(shot.at(237, 116 + 384), BLACK_RGB);
    EXPECT_EQ(shot.at(238 + 1024, 116 + 384), BLACK_RGB);
    EXPECT_EQ(shot.at(238, 116 + 384), WHITE_RGB);
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

TEST_F(VeltrinLargeScreen, MouseIsExactToTheGuestPixelAtEveryScale) {
    image_copy image("input_echo");
    ASSERT_NO_FATAL_FAILURE(run(image, "ready\n", {"--scale", "2"}));
    ASSERT_TRUE(veltrin.wait_for_output("mouse x=50 y=717 buttons=0\n", 10)) << veltrin.out();
    auto moved_to = [&](int wx, int wy, const std::string &line) {
        size_t mark = veltrin.out().size();
        xdotool(x, {"mousemove", "--window", window, std::to_string(wx), std::to_string(wy)});
        return veltrin.wait_for_output(line, 5, mark);
    };
    EXPECT_TRUE(moved_to(201, 401, "mouse x=100 y=567 buttons=0\n")) << veltrin.out();
    EXPECT_TRUE(moved_to(2047, 1535, "mouse x=1023 y=0 buttons=0\n")) << veltrin.out();
    EXPECT_TRUE(moved_to(0, 0, "mouse x=0 y=767 buttons=0\n")) << veltrin.out();
    xdotool(x, {"windowsize", "--sync", window, "1500", "1000"});
    ASSERT_TRUE(wait_for_size(x, window, "1500x1000")) << window_size(x, window);
    EXPECT_TRUE(moved_to(1261, 883, "mouse x=1023 y=0 buttons=0\n")) << veltrin.out();
    EXPECT_TRUE(moved_to(238 + 100, 116 + 200, "mouse x=100 y=567 buttons=0\n")) << veltrin.out();
    EXPECT_TRUE(moved_to(100, 20, "mouse x=0 y=767 buttons=0\n")) << veltrin.out();
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

// Without a window manager nobody grants full screen: the window itself
// covers the screen, shows the whole picture centred, and gets its place
// back on the second press.
TEST_F(VeltrinWindow, CtrlAltFWithoutAWindowManagerCoversTheScreenAndGivesTheWindowBack) {
    image_copy image("screen_pattern");
    ASSERT_NO_FATAL_FAILURE(run(image, "drawn\n"));
    ASSERT_EQ(wait_for_pattern(x, window, 20), "");
    xdotool(x, {"key", "ctrl+alt+f"});
    EXPECT_TRUE(wait_for_size(x, window, "1280x1024")) << window_size(x, window);
    EXPECT_EQ(wait_for_pattern(x, window, 5, 1280, 1024, {128, 128, 1}), "") << "in full screen";
    xdotool(x, {"key", "ctrl+alt+f"});
    EXPECT_TRUE(wait_for_size(x, window, "1024x768")) << window_size(x, window);
    EXPECT_EQ(wait_for_pattern(x, window, 5), "") << "after the second press";
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

TEST_F(VeltrinWindow, FullscreenOptionWithoutAWindowManagerCoversTheScreen) {
    image_copy image("screen_pattern");
    ASSERT_NO_FATAL_FAILURE(run(image, "drawn\n", {"--fullscreen"}));
    EXPECT_TRUE(wait_for_size(x, window, "1280x1024")) << window_size(x, window);
    EXPECT_EQ(wait_for_pattern(x, window, 20, 1280, 1024, {128, 128, 1}), "");
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

// Full screen is the window manager's to grant: these tests run a small one.
class VeltrinManagedWindow : public VeltrinWindow {
protected:
    background_process window_manager;

    void SetUp() override {
        VeltrinWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string wm = find_program("evilwm");
        if (wm.empty()) GTEST_SKIP() << "evilwm is not installed";
        // The cursor font is built into every X server; its own keys move
        // from Ctrl+Alt (which has Ctrl+Alt+F) to the logo key.
        ASSERT_TRUE(window_manager.start({wm, "-fn", "cursor", "-mask1", "mod4"}, {x.display_env()}));
        // Time to take the screen before the window is made.
        usleep(300000);
    }
};

TEST_F(VeltrinManagedWindow, CtrlAltFTogglesFullScreenUnseenByTheGuest) {
    image_copy image("input_echo");
    ASSERT_NO_FATAL_FAILURE(run(image, "ready\n"));
    EXPECT_EQ(window_size(x, window), "1024x768");
    xdotool(x, {"key", "ctrl+alt+f"});
    EXPECT_TRUE(wait_for_size(x, window, "1280x1024")) << window_size(x, window);
    xdotool(x, {"key", "ctrl+alt+f"});
    EXPECT_TRUE(wait_for_size(x, window, "1024x768")) << window_size(x, window);
    // The guest saw Ctrl and Alt, but nothing of F (make code 2B).
    xdotool(x, {"key", "a"});
    ASSERT_TRUE(veltrin.wait_for_output("key 1C\nkey F0\nkey 1C\n", 5)) << veltrin.out();
    EXPECT_EQ(lines_starting(veltrin.out(), "key 2B", 0), "");
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

TEST_F(VeltrinManagedWindow, FullscreenOptionStartsInFullScreen) {
    image_copy image("input_echo");
    ASSERT_NO_FATAL_FAILURE(run(image, "ready\n", {"--fullscreen"}));
    EXPECT_TRUE(wait_for_size(x, window, "1280x1024")) << window_size(x, window);
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
}

// What the demo's key decoder makes of the "key XX" lines the guest printed,
// up to the last whole line (the guest may be writing the next one).
std::string typed_text(const std::string &out) {
    keyboard kb = {};
    std::string text;
    std::istringstream in(lines_starting(out.substr(0, out.rfind('\n') + 1), "key ", 0));
    for (std::string line; std::getline(in, line);)
        if (int k = key_feed(&kb, uint8_t(std::stoul(line.substr(4), nullptr, 16))); k > 0 && k < 0x80)
            text += char(k);
    return text;
}

// Recorded too: as the text typed once Ctrl and Alt are let go.
TEST_F(VeltrinWindow, CtrlAltVTypesTheClipboard) {
    if (find_program("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    image_copy image("input_echo");
    std::string record = image.dir.file("session.txt");
    ASSERT_NO_FATAL_FAILURE(run(image, "ready\n", {"--record", record}));
    // xclip serves the clipboard until it is ended with the test.
    const std::string text = "Hello, World!\n";
    temp_dir dir;
    std::string file = dir.write("clip.txt", std::vector<uint8_t>(text.begin(), text.end()));
    background_process clipboard;
    ASSERT_TRUE(clipboard.start({find_program("xclip"), "-quiet", "-selection", "clipboard", "-i", file},
                                {x.display_env()}));
    for (int i = 0; i < 100; i++) {
        process_result held = run_process({find_program("xclip"), "-o", "-selection", "clipboard"},
                                          {.timeout_s = 10, .env = {x.display_env()}});
        if (held.out == text) break;
        usleep(20000);
    }
    // SDL gives up on a clipboard owner that answers slowly (a machine
    // busy with other tests): the key is pressed again while nothing came.
    for (int attempt = 0; attempt < 3 && typed_text(veltrin.out()).empty(); attempt++) {
        xdotool(x, {"key", "ctrl+alt+v"});
        for (int i = 0; i < 100 && typed_text(veltrin.out()).empty(); i++)
            veltrin.wait_for_output("\n", 0.02, veltrin.out().size());
    }
    for (int i = 0; i < 250 && typed_text(veltrin.out()) != text; i++)
        veltrin.wait_for_output("\n", 0.02, veltrin.out().size());
    EXPECT_EQ(typed_text(veltrin.out()), text) << lines_starting(veltrin.out(), "key ", 0);
    EXPECT_TRUE(request_close(x, window));
    EXPECT_EQ(veltrin.wait_exit(10), 0) << veltrin.err();
    std::vector<uint8_t> bytes = read_bytes(record);
    std::string session(bytes.begin(), bytes.end());
    size_t typed = session.find("\ntype \"Hello, World!\\n\"\n");
    EXPECT_NE(typed, std::string::npos) << session;
    EXPECT_EQ(session.find("keyup LeftAlt", typed), std::string::npos) << session;
    EXPECT_EQ(session.find("keyup LeftCtrl", typed), std::string::npos) << session;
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

// Without a display SDL would fall back to a driver that shows nothing; the
// emulator refuses it unless the user asks for such a driver.
TEST(VeltrinNoScreen, NoDisplayIsAnErrorUnlessADriverIsAskedFor) {
    image_copy image("hello");
    // Without XDG_RUNTIME_DIR libwayland says so on standard error.
    const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"};
    process_result r = run_process({veltrin_binary(), image.path}, {.timeout_s = 20, .env = no_display});
    EXPECT_EQ(r.status, 1);
    // Only the emulator's own lines: nothing that SDL's drivers print
    // while they look for a display.
    EXPECT_EQ(r.err,
              "no display found (SDL chose its offscreen video driver); --noscreen runs without a window\n"
              "cannot open the screen\n");
    EXPECT_EQ(r.out, "");
    // Neither with a disk image, as the guide shows it.
    temp_dir dir;
    std::string disk = dir.write("disk.img", std::vector<uint8_t>(512, 0));
    process_result with_disk =
        run_process({veltrin_binary(), "--disk", disk, image.path}, {.timeout_s = 20, .env = no_display});
    EXPECT_EQ(with_disk.status, 1);
    EXPECT_EQ(with_disk.err, r.err);
    std::vector<std::string> asked = no_display;
    asked.push_back("SDL_VIDEODRIVER=offscreen");
    // SDL's offscreen driver leaks from graphics libraries it unloads again,
    // where no suppression can name them.
    asked.push_back("LSAN_OPTIONS=detect_leaks=0");
    r = run_process({veltrin_binary(), image.path}, {.timeout_s = 20, .env = asked});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n");
}

// The dynamic loader's account of the libraries a run maps.
std::string libraries_loaded(const std::vector<std::string> &options, const std::vector<std::string> &env) {
    image_copy image("hello");
    std::vector<std::string> argv = {veltrin_binary()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image.path);
    std::vector<std::string> with_debug = env;
    with_debug.push_back("LD_DEBUG=files");
    return run_process(argv, {.timeout_s = 20, .env = with_debug}).err;
}

TEST(VeltrinNoScreen, SdlIsLoadedOnlyForAWindow) {
    EXPECT_EQ(libraries_loaded({"--noscreen"}, {}).find("libSDL2"), std::string::npos);
    EXPECT_NE(libraries_loaded({}, {"SDL_VIDEODRIVER=offscreen"}).find("file=libSDL2-2.0.so.0"), std::string::npos);
}

// CPU time a process has used, in seconds, from /proc.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses: state is
    // field 3, utime and stime fields 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++)
        if (i >= 14) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The demo idle in a window and headless, and a guest that never waits,
// side by side for the same 20 s. The bound on the idle ones is generous
// (a tenth of a core, where the real figures are a few hundredths); the
// spinning guest must still get several times what either idle one used,
// which holds however busy the other tests of a parallel run keep the
// machine (an absolute share does not).
TEST(VeltrinIdle, AWaitingGuestCostsNoCpu) {
    if (std::string missing = x_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
    if (!std::filesystem::exists(guest_image("demo"))) GTEST_SKIP() << "guest images not built";
    x_server x;
    std::string why;
    ASSERT_TRUE(x.start(why)) << why;
    image_copy windowed_demo("demo"), headless_demo("demo");
    temp_dir spin_dir;
    std::string spin = spin_dir.write("spin", {0x6F, 0, 0, 0});  // j .
    background_process windowed, headless, spinning;
    ASSERT_TRUE(windowed.start({veltrin_binary(), windowed_demo.path}, x.client_env()));
    ASSERT_TRUE(headless.start({veltrin_binary(), "--noscreen", headless_demo.path}, {}));
    ASSERT_TRUE(spinning.start({veltrin_binary(), "--noscreen", spin}, {}));
    ASSERT_TRUE(windowed.wait_for_output("ready\n", 20)) << windowed.out() << windowed.err();
    ASSERT_TRUE(headless.wait_for_output("ready\n", 20)) << headless.out() << headless.err();
    background_process *runs[] = {&windowed, &headless, &spinning};
    double before[3];
    for (int i = 0; i < 3; i++) before[i] = cpu_seconds(runs[i]->pid());
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double share[3];
    for (int i = 0; i < 3; i++) share[i] = (cpu_seconds(runs[i]->pid()) - before[i]) / wall;
    // A sanitizer build spends more on each wake-up.
    const double idle_bound = 0.10 * BUILD_SLOWDOWN;
    EXPECT_LT(share[0], idle_bound) << "the demo in a window";
    EXPECT_LT(share[1], idle_bound) << "the demo headless";
    EXPECT_GT(share[2], 3 * std::max(share[0], share[1])) << "a guest that never waits";
    std::printf("share of a core over %.1f s: demo in a window %.3f, headless %.3f, spinning guest %.3f\n", wall,
                share[0], share[1], share[2]);
    for (background_process *p : runs) p->interrupt();
    for (background_process *p : runs) EXPECT_EQ(p->wait_exit(10), 0);
}

}  // namespace

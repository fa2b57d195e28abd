// The browser build (web/, built in build/web): its Node program runs the
// guest programs with the output the desktop's tests expect, and its page,
// opened in Debian's Chromium (headless, driven by web/tests/drive.mjs
// through puppeteer-core), boots the demo, takes typed text, keeps the disk
// across reloads, saves and restores it as a file and boots another image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo_text.h"
#include "guest_run.h"

extern "C" {
#include "../guest/demo/layout.h"
}

namespace fs = std::filesystem;

namespace {

// build/web, or empty where the page is not built.
const std::string WEB_DIR = fs::path(web_node_program()).parent_path().string();
const std::string DRIVER = std::string(VELTRIN_SOURCE_DIR) + "/web/tests/drive.mjs";
const std::string PUPPETEER = std::string(VELTRIN_SOURCE_DIR) + "/web/node_modules/puppeteer-core";
constexpr const char *CHROMIUM = "/usr/bin/chromium";

// Why the browser build's tests cannot run here, or empty.
std::string web_missing() {
    if (WEB_DIR.empty()) return "built without the page (VELTRIN_WEB off: emcc not found)";
    if (!fs::exists(WEB_DIR + "/veltrin.js")) return "the page's build is missing in " + WEB_DIR;
    return "";
}

std::string page_missing() {
    if (std::string missing = web_missing(); !missing.empty()) return missing;
    if (!fs::exists(VELTRIN_NODE)) return "node is not installed";
    if (!fs::exists(PUPPETEER)) return "puppeteer-core is not installed (npm ci in web/)";
    if (!fs::exists(CHROMIUM)) return "chromium is not installed";
    return "";
}

// Runs a guest image under Node with the browser build, headless, as
// run_guest runs it with the desktop program.
process_result run_web_guest(const std::string &name, const std::vector<std::string> &extra_args = {},
                             const process_options &options = {}) {
    return run_guest_on(web_node_program(), name, extra_args, options);
}

std::string read_text(const std::string &path) {
    std::vector<uint8_t> bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// ---- Under Node ----

class WebGuest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (std::string missing = web_missing(); !missing.empty()) GTEST_SKIP() << missing;
    }
};

// The programs the desktop's guest tests compare with qemu-riscv32's output.
TEST_P(WebGuest, PrintsWhatQemuPrints) {
    const std::string name = GetParam();
    std::string expected = read_text(std::string(VELTRIN_GUEST_DIR) + "/" + name + ".expected");
    ASSERT_FALSE(expected.empty()) << "no oracle output for " << name;
    for (const char *passes : {"VELTRIN_NO_PASSES=0", "VELTRIN_NO_PASSES=1"}) {
        SCOPED_TRACE(passes);
        process_result r = run_web_guest(name, {}, {.timeout_s = 120, .env = {passes}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Guests, WebGuest,
                         ::testing::Values("straight", "jumps", "branches", "memory", "workload", "fencei",
                                           "fencei_loop", "float", "passes", "mext"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// The benchmarks' workloads at their test scale: the checksum and the
// instruction count the desktop program prints (qemu counts instructions
// its own way).
using WebWorkload = WebGuest;

TEST_P(WebWorkload, PrintsWhatTheDesktopProgramPrints) {
    const std::string name = std::string("bench_") + GetParam() + "_check";
    process_result desktop = run_guest(name, {}, {.timeout_s = 60});
    ASSERT_EQ(desktop.status, 0) << desktop.err;
    process_result web = run_web_guest(name, {}, {.timeout_s = 120});
    EXPECT_EQ(web.status, 0) << web.err;
    EXPECT_EQ(web.err, "");
    EXPECT_EQ(web.out, desktop.out);
}

INSTANTIATE_TEST_SUITE_P(Workloads, WebWorkload,
                         ::testing::Values("crc32", "quicksort", "matmul", "sieve", "bytecode", "strsearch",
                                           "listwalk", "memops", "fmatmul", "nbody", "mandelbrot", "manyblocks",
                                           "smallloop"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// The SD card guests on the same disk image: the same output, the same
// exit, the same image afterwards as the desktop program's.
TEST(WebSdGuest, LeavesTheDiskAsTheDesktopProgramDoes) {
    if (std::string missing = web_missing(); !missing.empty()) GTEST_SKIP() << missing;
    std::vector<uint8_t> initial(8 * 512);
    for (size_t i = 0; i < initial.size(); i++) initial[i] = uint8_t(i * 7 + 3 + (i >> 9));
    // sd_durable spins once its block is acknowledged: it is killed then.
    const struct {
        const char *guest;
        const char *kill_when_printed;
    } runs[] = {{"sd_blocks", ""}, {"sd_past_end", ""}, {"sd_durable", "block 6 accepted\n"}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.guest);
        temp_dir dir;
        std::string desktop_disk = dir.write("desktop.img", initial), web_disk = dir.write("web.img", initial);
        const process_options options = {.timeout_s = 60, .kill_when_printed = run.kill_when_printed};
        process_result desktop = run_guest(run.guest, {"--disk", desktop_disk}, options);
        process_result web = run_web_guest(run.guest, {"--disk", web_disk}, options);
        EXPECT_EQ(web.signal, desktop.signal);
        EXPECT_EQ(web.status, desktop.status);
        EXPECT_EQ(web.out, desktop.out);
        EXPECT_EQ(web.err, desktop.err);
        EXPECT_EQ(read_bytes(web_disk), read_bytes(desktop_disk));
    }
}

// ---- The page in Chromium ----

class WebPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = page_missing(); !missing.empty()) GTEST_SKIP() << missing;
    }

    // Runs the driver's steps in the browser of one profile; false with its
    // report when a step fails.
    bool drive(const std::string &profile, const std::vector<std::string> &steps) {
        std::vector<std::string> argv = {VELTRIN_NODE, DRIVER, CHROMIUM, "file://" + WEB_DIR + "/page/index.html",
                                         dir.file(profile), dir.path.string()};
        argv.insert(argv.end(), steps.begin(), steps.end());
        process_result r = run_process(argv, {.timeout_s = 120});
        if (r.status == 0) return true;
        ADD_FAILURE() << "the page's driver failed:\n" << r.out << r.err;
        return false;
    }

    // The picture <name>.png the driver saved shows s at (x, y).
    void expect_shows(const std::string &name, int x, int y, const std::string &s, int inverse = -1) {
        rgb_image img;
        ASSERT_TRUE(read_png(dir.file(name + ".png"), img)) << name;
        EXPECT_EQ(img.width, 1024);
        EXPECT_EQ(img.height, 768);
        EXPECT_EQ(text_mismatch(img, x, y, s, inverse), 0) << name << " does not show \"" << s << "\"";
    }

    std::string serial(const std::string &name) { return read_text(dir.file(name + ".txt")); }

    static constexpr const char *BOOTED = "wait-serial:\\nready\\n";
    temp_dir dir;
};

// In a window of 2100 x 1750 the screen shows at twice its size; a second
// tab is refused the disk the first one runs on. A click
// in the text places the cursor, one on the Save button saves (the
// pictures are taken with the guest's pointer away from the text).
TEST_F(WebPage, TheDemoBootsTakesTypedTextAndKeepsItAcrossAReload) {
    const std::string comma_cell = std::to_string(TEXT_X + 5 * CELL_WIDTH) + "," + std::to_string(TEXT_Y + 4);
    const std::string save_button = std::to_string(SAVE_X + SAVE_W / 2) + "," + std::to_string(SAVE_Y + SAVE_H / 2);
    ASSERT_TRUE(drive("profile", {"viewport:2100x1750", "open", BOOTED, "serial:first", "second-tab:other",
                                  "type:Hello World!",
                                  "click:" + comma_cell, "type:,", "click:" + save_button,
                                  "wait-serial:saved 13 bytes in 1 block (slot 0, save 1)\\n", "shot:typed", "sync",
                                  "open", BOOTED,
                                  "serial:second", "shot:reloaded"}));
    EXPECT_EQ(serial("first"), "veltrin demo\nmemory: 1024 KiB\nsd card: ready\nsaved text: none\nready\n");
    // Another tab does not start while this one runs on the stored disk.
    EXPECT_EQ(serial("other"), "the disk images are in use in another tab of this browser: close it and reload "
                               "this page\n");
    EXPECT_EQ(read_text(dir.file("typed.size")), "2048x1536");
    expect_shows("typed", TEXT_X, TEXT_Y, "Hello, World!", 6);
    EXPECT_NE(serial("second").find("loaded 13 bytes from 1 block (slot 0, save 1)\ntext: \"Hello, World!\"\nready\n"),
              std::string::npos)
        << serial("second");
    expect_shows("reloaded", TEXT_X, TEXT_Y, "Hello, World! ", 13);
    expect_shows("reloaded", MESSAGE_X, INFO_Y, "Loaded 13 bytes");
}

// Ctrl+Alt+S downloads the picture the canvas shows, and the guest sees
// none of the keys: its text stays as it was.
TEST_F(WebPage, CtrlAltSDownloadsAPictureOfTheScreen) {
    ASSERT_TRUE(drive("profile", {"open", BOOTED, "type:Seen", "shot:before", "key:Control+Alt+KeyS",
                                  "download:veltrin-0001.png", "shot:after"}));
    rgb_image before, picture;
    ASSERT_TRUE(read_png(dir.file("before.png"), before));
    ASSERT_TRUE(read_png(dir.file("veltrin-0001.png"), picture));
    EXPECT_EQ(picture.width, 1024);
    EXPECT_EQ(picture.height, 768);
    EXPECT_TRUE(picture.rgb == before.rgb) << "the picture is not what the canvas shows";
    expect_shows("after", TEXT_X, TEXT_Y, "Seen ", 4);
}

// Save disk downloads the image; in another browser, Restore disk boots
// the demo with it.
TEST_F(WebPage, TheDiskSavesToAFileAndRestoresFromIt) {
    ASSERT_TRUE(drive("first", {"open", BOOTED, "type:Kept in a file", "key:F2", "wait-serial:saved 14 bytes",
                                "save-disk:demo-disk.img"}));
    EXPECT_EQ(fs::file_size(dir.file("demo-disk.img")), 8u << 20);
    fs::rename(dir.file("demo-disk.img"), dir.file("kept.img"));
    ASSERT_TRUE(drive("second", {"open", BOOTED, "restore-disk:" + dir.file("kept.img"), BOOTED,
                                 "serial:restored", "shot:restored", "save-disk:demo-disk.img"}));
    EXPECT_NE(serial("restored").find("text: \"Kept in a file\"\nready\n"), std::string::npos) << serial("restored");
    expect_shows("restored", TEXT_X, TEXT_Y, "Kept in a file");
    EXPECT_EQ(read_bytes(dir.file("demo-disk.img")), read_bytes(dir.file("kept.img")));
}

// Boot image runs another program (its output on the page), at every visit
// until Demo brings the demo back; a file dropped on the page boots too.
TEST_F(WebPage, ASecondImageBootsAndTheDemoComesBack) {
    ASSERT_TRUE(drive("profile", {"open", BOOTED, "boot-image:" + guest_image("hello"), "wait-serial:hello\\n",
                                  "serial:hello", "open", "wait-serial:hello\\n", "demo", BOOTED,
                                  "drop-image:" + guest_image("float"), "wait-stop:float", "serial:float"}));
    EXPECT_EQ(serial("hello"), "hello\n");
    EXPECT_EQ(serial("float"), read_text(std::string(VELTRIN_GUEST_DIR) + "/float.expected"));
}

}  // namespace

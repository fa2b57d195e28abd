// Scripted runs of the emulator: refusals before the guest starts, scripted
// input as the guest sees it, failures that end a run with one line, the
// pictures of the screen, the deterministic clock, and the window's
// screenshot key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "process.h"
#include "runloop.h"
#include "script.h"
#include "test_files.h"
#include "x_session.h"

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

// A guest image and a script in a folder of their own, which is also the
// run's current folder.
struct scripted {
    temp_dir dir;
    std::string image;
    std::string script = dir.file("ci.txt");

    scripted(const std::string &guest, const std::string &text) : image(dir.file(guest + ".bin")) {
        fs::copy_file(guest_image(guest), image);
        write_bytes(script, std::vector<uint8_t>(text.begin(), text.end()));
    }

    process_result run(std::vector<std::string> options = {"--noscreen", "--deterministic"}) const {
        std::vector<std::string> argv = {veltrin_binary(), "--script", script};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(image);
        return run_process(argv, {.timeout_s = 60, .cwd = dir.path.string()});
    }
};

bool guests_built() { return fs::exists(guest_image("input_echo")); }

std::string lines_starting(const std::string &text, const std::string &prefix) {
    std::string result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) result += line + "\n";
    return result;
}

// A PNG of one gray pixel (IHDR 1 x 1, 8-bit gray), as another program
// writes one.
const std::vector<uint8_t> ONE_PIXEL_PNG = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00,
    0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xAF, 0xA4,
    0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};

void serial_put(const std::string &text) {
    for (char ch : text) board_serial_tap(static_cast<uint8_t>(ch));
}

// A guest that prints all the time while a wait-serial is pending: the
// runner holds a bounded tail, and still sees a text that arrives in
// pieces, also for a wait that lies ahead of the running command.
TEST(ScriptSerial, APendingWaitHoldsOnlyWhatItsMatchNeeds) {
    script_program program;
    std::string error;
    ASSERT_TRUE(script_parse("ci.txt", "wait-serial \"needle\"\nat 100000\nwait-serial \"second\\n\"\n", &program,
                             &error))
        << error;
    runloop_extension saved = runloop_extras;
    script_install(&program, nullptr);
    ASSERT_NE(board_serial_tap, nullptr);
    std::string line(1000, 'x');
    size_t most = 0;
    for (int i = 0; i < 10000; i++) {  // 10 MB
        serial_put(line + "need");
        most = std::max(most, script_serial_held());
    }
    EXPECT_LE(most, 128u);
    serial_put("le");
    EXPECT_EQ(script_serial_held(), 0u);  // matched: "need" + "le"
    for (int i = 0; i < 1000; i++) serial_put(line + "secon");
    EXPECT_LE(script_serial_held(), 128u);
    ASSERT_NE(board_serial_tap, nullptr);
    serial_put("d\n");
    EXPECT_EQ(board_serial_tap, nullptr);  // nothing left to wait for
    runloop_extras = saved;
}

TEST(ScriptRun, ABadScriptIsRefusedBeforeTheGuestStarts) {
    if (!guests_built()) GTEST_SKIP() << "guest images not built";
    struct bad {
        const char *text;
        const char *error;
    } cases[] = {
        {"wait-serial \"ready\"\nfly away\n", ":2: unknown command \"fly\"\n"},
        {"# wait a little\nat 1O0\n", ":2: bad number \"1O0\"\n"},
        {"\n\n\ntype \"hello\n", ":4: unterminated string\n"},
        {"key Enter\n", ":1: unknown key \"Enter\" (nearest: Return, \"Keypad Enter\")\n"},
        // Texts from the script stay on one line, whole, with no escape
        // sequence reaching the terminal.
        {"\x1B[2Jfly\n", ":1: unknown command \"\\x1B[2Jfly\"\n"},
        {"key \"Ret\\nurn\"\n", ":1: unknown key \"Ret\\nurn\" (nearest: Return)\n"},
        // Screen checks whose reference cannot serve, known before the start.
        {"wait-serial \"x\"\nexpect-screen none.png\n", ":2: cannot read reference none.png as a PNG\n"},
        {"wait-screen ci.txt 5\n", ":1: cannot read reference ci.txt as a PNG\n"},
        {"expect-screen one.png\n", ":1: reference one.png is 1 x 1, not 1024 x 768\n"},
        {"wait-screen one.png 0 0 2 1\n", ":1: reference one.png is 1 x 1, not 1024 x 768 or the region's 2 x 1\n"},
        {"expect-screen one.png 1000 0 100 10\n", ":1: region 1000 0 100 10 is not within the 1024 x 768 screen\n"},
        {"expect-screen one.png 0 0 0 1\n", ":1: region 0 0 0 1 is not within the 1024 x 768 screen\n"},
        {"expect-screen one.png 0 0\n", ":1: expected expect-screen <png> [<x> <y> <w> <h>]\n"},
        {"wait-pixel 0 0 2\n", ":1: number 2 is above 1\n"},
    };
    for (const bad &c : cases) {
        scripted s("hello", c.text);
        write_bytes(s.dir.file("one.png"), ONE_PIXEL_PNG);
        process_result r = s.run();
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.err, s.script + c.error);
        EXPECT_EQ(r.out, "");  // the guest did not start
        EXPECT_FALSE(fs::exists(s.image + ".elf")) << c.text;
    }
    // A NUL byte in a line cuts neither the line nor its message short.
    scripted nul("hello", "at 5\nkey F\0\x33\n"s);
    process_result r = nul.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, nul.script + ":2: unknown key \"F\\x003\" (nearest: F3)\n");
    for (const char *missing : {"none.txt", "two\nlines.txt"}) {
        scripted s("hello", "");
        r = run_process({veltrin_binary(), "--noscreen", "--script", s.dir.file(missing), s.image});
        EXPECT_EQ(r.status, 1);
        std::string shown = s.dir.file(missing);
        if (size_t newline = shown.find('\n'); newline != std::string::npos) shown.replace(newline, 1, "\\n");
        EXPECT_EQ(r.err, "cannot read script " + shown + "\n");
    }
    // A report that cannot be written, and the options that need a script.
    struct refused_option {
        std::vector<std::string> options;
        const char *error;
    } options[] = {
        {{"--noscreen", "--report", "no/such/folder/r.xml"}, "cannot write report no/such/folder/r.xml\n"},
        {{"--noscreen", "--report", "folder"}, "cannot write report folder\n"},
    };
    for (const refused_option &o : options) {
        scripted s("hello", "exit 0\n");
        fs::create_directory(s.dir.file("folder"));
        r = s.run(o.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, o.error);
        EXPECT_EQ(r.out, "");
    }
    // Start-up that fails after the report was opened leaves no report.
    scripted late("hello", "exit 0\n");
    r = run_process({veltrin_binary(), "--noscreen", "--script", late.script, "--report", late.dir.file("r.xml"),
                     late.dir.file("missing.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(late.dir.file("r.xml"))) << r.err;
    for (const char *option : {"--report", "--keep-going"}) {
        scripted s("hello", "");
        std::vector<std::string> argv = {veltrin_binary(), "--noscreen", option};
        if (std::string(option) == "--report") argv.push_back(s.dir.file("r.xml"));
        argv.push_back(s.image);
        r = run_process(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(option) + " needs --script\n");
        EXPECT_FALSE(fs::exists(s.dir.file("r.xml")));
    }
}

TEST(ScriptRun, ScriptedInputReachesTheGuestAsWindowInputDoes) {
    if (!guests_built()) GTEST_SKIP() << "guest images not built";
    scripted s("input_echo",
               "wait-serial \"ready\\n\"\n"
               "key a\n"
               "keydown LeftShift\nkey a\nkeyup LeftShift\n"
               "key Up\nkey F1\n"
               "type \"aB\"\n"
               "mouse 10 20\n"
               "click\nclick middle\n"
               "at +200\n"  // the four button states, 30 ms apart, shown before the mouse moves on
               "mouse 1023 0\n"
               "click right\n"
               "at +200\n"
               "exit\n");
    process_result r = s.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The same bytes as the window gives for these keys.
    EXPECT_EQ(lines_starting(r.out, "key "),
              "key 1C\nkey F0\nkey 1C\n"
              "key 12\nkey 1C\nkey F0\nkey 1C\nkey F0\nkey 12\n"
              "key E0\nkey 75\nkey E0\nkey F0\nkey 75\n"
              "key 05\nkey F0\nkey 05\n"
              "key 1C\nkey F0\nkey 1C\nkey 12\nkey 32\nkey F0\nkey 32\nkey F0\nkey 12\n");
    // Clicks shown one state at a time, y counted from the bottom.
    EXPECT_EQ(lines_starting(r.out, "mouse "),
              "mouse x=0 y=767 buttons=0\n"
              "mouse x=10 y=747 buttons=0\n"
              "mouse x=10 y=747 buttons=4\nmouse x=10 y=747 buttons=0\n"
              "mouse x=10 y=747 buttons=2\nmouse x=10 y=747 buttons=0\n"
              "mouse x=1023 y=767 buttons=1\nmouse x=1023 y=767 buttons=0\n");  // moved and pressed at once
    EXPECT_EQ(s.run().out, r.out);  // and again, the same
}

TEST(ScriptRun, AFailedCheckEndsTheRunWithOneLine) {
    if (!guests_built()) GTEST_SKIP() << "guest images not built";
    struct failing {
        const char *guest;
        const char *text;
        int status;
        const char *error;  // after the script's path; empty for none
    } cases[] = {
        {"input_echo", "wait-serial \"ready\"\nexpect-pixel 5 6 0\nexpect-pixel 5 6 1\n", 1,
         ":3: expect-pixel 5 6: found 0, expected 1\n"},
        // A failed wait shows the end of what the serial port did print.
        {"input_echo", "wait-serial \"ready\"\nwait-serial \"never\\n\" 50\n", 1,
         ":2: wait-serial \"never\\n\": not seen within 50 ms; serial output since the last match: "
         "\"\\nmouse x=0 y=767 buttons=0\\n\"\n"},
        {"screen_pattern", "wait-serial \"ready\" 200\n", 1,
         ":1: wait-serial \"ready\": not seen within 200 ms; serial output since the start: \"drawn\\n\"\n"},
        {"screen_pattern", "wait-serial \"drawn\\n\"\nwait-serial \"more\" 50\n", 1,
         ":2: wait-serial \"more\": not seen within 50 ms; no serial output since the last match\n"},
        {"serial_flood", "wait-serial \"never\" 50\n", 1,
         ":1: wait-serial \"never\": not seen within 50 ms; serial output since the start: "
         "...\"line 52379\\nline 52380\\nline 52381\\nline 52382\\nline 52383\\nline \"\n"},
        {"input_echo", "screenshot no/such/folder/x.png\n", 1, ":1: cannot write no/such/folder/x.png\n"},
        {"input_echo", "screenshot \"no/such/\\t\x1B[2J.png\"\n", 1, ":1: cannot write no/such/\\t\\x1B[2J.png\n"},
        {"screen_pattern", "wait-serial \"drawn\"\ntype \"ab\" 50\n", 1,
         ":2: type: the guest has read no key for 50 ms\n"},
        {"hello", "wait-serial \"hello\"\nwait-serial \"goodbye\"\n", 1,
         ":2: the run ended before this command was done\n"},
        {"input_echo", "wait-serial \"ready\"\nexit 7\nexit 9\n", 7, ""},
    };
    for (const failing &c : cases) {
        scripted s(c.guest, c.text);
        process_result r = s.run();
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.err, *c.error ? s.script + c.error : "") << c.text;
    }
    // A picture into a device that takes no byte (a private node of it; the
    // tests run as root) fails the run and leaves the node where it was.
    scripted s("input_echo", "screenshot full\n");
    if (mknod(s.dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "mknod not allowed";
    process_result r = s.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, s.script + ":1: cannot write full\n");
    EXPECT_TRUE(fs::is_character_file(s.dir.file("full")));
}

// The picture of screen_pattern's known pattern, as its source describes it.
std::vector<uint8_t> pattern_screen() {
    std::vector<uint8_t> white(1024 * 768, 0);
    auto set = [&](int x, int y) { white[y * 1024 + x] = 1; };
    set(0, 767);
    set(63, 767);
    for (int x = 0; x < 4; x++) set(x, 0);
    set(1023, 0);
    for (int x = 0; x < 1024; x++) set(x, 384);
    for (int y = 0; y < 768; y++) set(512, y);
    set(807, 67);
    return white;
}

int pattern_mismatch(const rgb_image &img) {
    std::vector<uint8_t> white = pattern_screen();
    int wrong = 0;
    for (int y = 0; y < 768; y++)
        for (int x = 0; x < 1024; x++)
            if (img.at(x, y) != (white[y * 1024 + x] ? 0xFFFFFFu : 0u)) wrong++;
    return wrong;
}

TEST(ScriptRun, PicturesOfTheScreenShowTheFramebuffer) {
    if (!guests_built()) GTEST_SKIP() << "guest images not built";
    scripted s("screen_pattern", "wait-serial \"drawn\\n\"\nscreenshot during.png\nexit 3\n");
    process_result r = s.run({"--noscreen", "--screenshot-on-exit", "after.png"});
    EXPECT_EQ(r.status, 3) << r.err;
    for (const char *name : {"during.png", "after.png"}) {
        rgb_image img;
        ASSERT_TRUE(read_png(s.dir.file(name), img)) << name;
        ASSERT_EQ(img.width, 1024);
        ASSERT_EQ(img.height, 768);
        EXPECT_EQ(pattern_mismatch(img), 0) << name;
    }
    EXPECT_TRUE(read_bytes(s.dir.file("during.png")) == read_bytes(s.dir.file("after.png")));

    // Without a script, when the run ends however it ends.
    background_process run;
    ASSERT_TRUE(run.start({veltrin_binary(), "--noscreen", "--screenshot-on-exit", s.dir.file("interrupted.png"),
                           s.image},
                          {}));
    ASSERT_TRUE(run.wait_for_output("drawn\n", 20)) << run.err();
    run.interrupt();
    EXPECT_EQ(run.wait_exit(20), 0);
    rgb_image img;
    ASSERT_TRUE(read_png(s.dir.file("interrupted.png"), img));
    EXPECT_EQ(pattern_mismatch(img), 0);

    // A picture that cannot be written fails the run.
    process_result failed = s.run({"--noscreen", "--screenshot-on-exit", "no/such/folder/x.png"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "cannot write no/such/folder/x.png\n");
}

// The number of white pixels of the known pattern, and the first in screen order.
size_t pattern_white(int *first_x, int *first_y) {
    std::vector<uint8_t> white = pattern_screen();
    size_t count = 0;
    for (size_t i = 0; i < white.size(); i++)
        if (white[i] && count++ == 0) *first_x = int(i % 1024), *first_y = int(i / 1024);
    return count;
}

// Screen checks against pictures: the pattern's own screenshot, and a black
// screen from input_echo, which draws nothing; a mismatch is counted
// against the pattern as its source describes it, and the actual and
// difference pictures read back with ImageMagick.
TEST(ScriptRun, ScreenChecksCompareTheScreenWithPictures) {
    if (!guests_built()) GTEST_SKIP() << "guest images not built";
    scripted s("screen_pattern", "wait-serial \"drawn\\n\"\nscreenshot pattern.png\nexit 0\n");
    ASSERT_EQ(s.run().status, 0);
    scripted black("input_echo", "wait-serial \"ready\"\nscreenshot black.png\nexit 0\n");
    ASSERT_EQ(black.run().status, 0);
    fs::copy_file(black.dir.file("black.png"), s.dir.file("black.png"));
    int first_x = 0, first_y = 0;
    size_t white = pattern_white(&first_x, &first_y);
    std::string differ = std::to_string(white) + " pixels differ, the first at (" + std::to_string(first_x) + ", " +
                         std::to_string(first_y) + "): found 1, expected 0; wrote black.actual.png; wrote black.diff.png";
    struct check {
        const char *text;
        int status;
        const char *error;  // after the script's path
    } cases[] = {
        // The pattern is drawn piece by piece: the wait ends once it is whole.
        {"wait-screen pattern.png 3000\nexpect-screen pattern.png\nexpect-screen pattern.png 500 380 24 10\n"
         "wait-pixel 512 10 1 0\nexit 0\n",
         0, ""},
        {"wait-pixel 512 10 1 3000\nexpect-pixel 512 10 1\nexit 0\n", 0, ""},
        // The top row is whole before the row at 384 is drawn.
        {"wait-screen pattern.png 0 0 512 1 3000\nexpect-pixel 0 384 0\nexit 0\n", 0, ""},
        {"wait-serial \"drawn\"\nwait-screen black.png 0 0 4 1 100\n", 1,
         ":2: wait-screen black.png: not seen within 100 ms; 4 pixels differ, the first at (0, 0): found 1, "
         "expected 0; wrote black.actual.png; wrote black.diff.png\n"},
        {"wait-pixel 600 600 1 50\n", 1, ":1: wait-pixel 600 600 1: not seen within 50 ms; found 0\n"},
        {"wait-serial \"drawn\"\nexpect-screen black.png\n", 1, nullptr},
    };
    for (const check &c : cases) {
        fs::remove(s.dir.file("black.actual.png"));
        write_bytes(s.script, std::vector<uint8_t>(c.text, c.text + strlen(c.text)));
        process_result r = s.run();
        EXPECT_EQ(r.status, c.status) << c.text;
        std::string error = c.error ? c.error : ":2: expect-screen black.png: " + differ + "\n";
        EXPECT_EQ(r.err, error.empty() ? "" : s.script + error) << c.text;
    }
    // The last case's pictures: the screen, and white where it is not black.
    for (const char *name : {"black.actual.png", "black.diff.png"}) {
        rgb_image img;
        ASSERT_TRUE(read_png(s.dir.file(name), img)) << name;
        ASSERT_EQ(img.width, 1024);
        EXPECT_EQ(pattern_mismatch(img), 0) << name;
    }
}

// The same check in a window: the screen the window shows is compared.
TEST(ScriptWindow, AScreenWaitEndsOnceTheWindowShowsThePicture) {
    if (!guests_built()) GTEST_SKIP() << "guest images not built";
    if (std::string missing = x_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
    scripted s("screen_pattern", "wait-serial \"drawn\\n\"\nscreenshot pattern.png\nexit 0\n");
    ASSERT_EQ(s.run().status, 0);
    std::string reference = s.dir.file("pattern.png");
    std::string check = "wait-screen " + reference + " 3000\nexpect-screen " + reference + " 500 0 24 768\nexit 0\n";
    write_bytes(s.script, std::vector<uint8_t>(check.begin(), check.end()));
    x_server x;
    std::string why;
    ASSERT_TRUE(x.start(why)) << why;
    background_process veltrin;
    ASSERT_TRUE(veltrin.start({veltrin_binary(), "--deterministic", "--script", s.script, s.image}, x.client_env()));
    EXPECT_EQ(veltrin.wait_exit(30), 0) << veltrin.err();
    EXPECT_EQ(veltrin.err(), "");
}

// The report: every check a test case, named by check or by its line, a
// failed expectation recorded while the script goes on, the wait that ends
// the run, and what it did not reach; well-formed as xmllint reads it.
TEST(ScriptRun, TheReportListsEveryCheck) {
    if (!guests_built()) GTEST_SKIP() << "guest images not built";
    scripted s("screen_pattern",
               "wait-serial \"drawn\\n\"   # first\n"
               "check \"pixels & <corners>\"\n"
               "expect-pixel 0 0 1\n"
               "expect-pixel 1023 767 1\n"
               "at +10\n"
               "wait-pixel 5 5 1 20\n"
               "expect-pixel 0 767 1\n");
    struct run {
        bool keep_going;
        int status;
        const char *cases;  // the test cases' names and outcomes, in order
    } runs[] = {
        {true, 1, "ci.txt:1: wait-serial &quot;drawn\\n&quot;=pass pixels &amp; &lt;corners&gt;=pass "
                  "pixels &amp; &lt;corners&gt; (2)=fail pixels &amp; &lt;corners&gt; (3)=fail "
                  "pixels &amp; &lt;corners&gt; (4)=skip "},
        {false, 1, "ci.txt:1: wait-serial &quot;drawn\\n&quot;=pass pixels &amp; &lt;corners&gt;=pass "
                   "pixels &amp; &lt;corners&gt; (2)=fail pixels &amp; &lt;corners&gt; (3)=skip "
                   "pixels &amp; &lt;corners&gt; (4)=skip "},
    };
    for (const run &c : runs) {
        std::vector<std::string> options = {"--noscreen", "--deterministic", "--report", "r.xml"};
        if (c.keep_going) options.push_back("--keep-going");
        process_result r = s.run(options);
        EXPECT_EQ(r.status, c.status);
        std::string xml(reinterpret_cast<const char *>(read_bytes(s.dir.file("r.xml")).data()),
                        read_bytes(s.dir.file("r.xml")).size());
        EXPECT_NE(xml.find("<property name=\"status\" value=\"1\"/>"), std::string::npos) << xml;
        std::string found;
        for (size_t at = 0; (at = xml.find("<testcase ", at)) != std::string::npos; at++) {
            size_t name = xml.find(" name=\"", at) + 7;
            size_t end = xml.find("</testcase>", at), close = xml.find(">", at);
            std::string outcome = xml[close - 1] == '/' ? "pass"
                                  : xml.substr(close, end - close).find("<failure") != std::string::npos ? "fail"
                                                                                                          : "skip";
            std::string shown = xml.substr(name, xml.find('"', name) - name);
            found += shown.substr(shown.find("ci.txt") == std::string::npos ? 0 : shown.find("ci.txt")) + "=" +
                     outcome + " ";
        }
        EXPECT_EQ(found, c.cases) << xml;
        EXPECT_NE(xml.find("<failure message=\"expect-pixel 1023 767: found 0, expected 1\">"), std::string::npos);
        if (fs::exists("/usr/bin/xmllint")) {
            process_result lint = run_process({"/usr/bin/xmllint", "--noout", s.dir.file("r.xml")});
            EXPECT_EQ(lint.status, 0) << lint.err;
        }
    }
}

// The lines of the README's indented block that starts with a line holding
// start, without their indent.
std::string readme_block(const std::string &start) {
    std::ifstream in(std::string(VELTRIN_SOURCE_DIR) + "/README.md");
    std::string block, line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line.find(start) != std::string::npos) inside = true;
        if (!inside) continue;
        if (line.empty()) break;
        block += line.substr(4) + "\n";
    }
    return block;
}

// The README's CI job, script and commands as written, in a folder laid out
// as the repository: the demo passes every check, and the report says so.
TEST(ScriptReadme, TheCiExampleRunsAsWritten) {
    if (!fs::exists(guest_image("demo"))) GTEST_SKIP() << "guest images not built";
    std::string script = readme_block("# ci.txt:"), commands = readme_block("truncate -s 8M disk.img");
    ASSERT_NE(script.find("wait-screen"), std::string::npos) << script;
    ASSERT_NE(commands.find("--report report.xml"), std::string::npos) << commands;
    temp_dir dir;
    write_bytes(dir.file("ci.txt"), std::vector<uint8_t>(script.begin(), script.end()));
    fs::create_directories(dir.path / "build" / "guest");
    fs::create_directories(dir.path / "docs");
    fs::copy_file(guest_image("demo"), dir.path / "build" / "guest" / "demo.bin");
    fs::copy_file(std::string(VELTRIN_SOURCE_DIR) + "/docs/ci-saved.png", dir.path / "docs" / "ci-saved.png");
    std::string path = fs::path(veltrin_binary()).parent_path().string() + ":" + getenv("PATH");
    process_result r = run_process({"/bin/sh", "-e", "-c", commands},
                                   {.timeout_s = 60, .cwd = dir.path.string(), .env = {"PATH=" + path}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<uint8_t> report = read_bytes(dir.file("report.xml"));
    std::string xml(report.begin(), report.end());
    EXPECT_NE(xml.find("<testsuite name=\"ci.txt\" tests=\"4\" failures=\"0\" errors=\"0\" skipped=\"0\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name=\"the status line shows the save\""), std::string::npos) << xml;
    EXPECT_TRUE(fs::exists(dir.file("saved.png")) && fs::exists(dir.file("last.png")));
}

// The guest waits with wfi: a run that waited for the host there would take
// seconds for each of its milliseconds and miss the time limit.
TEST(ScriptRun, TheDeterministicClockFollowsTheInstructionCount) {
    if (!guests_built()) GTEST_SKIP() << "guest images not built";
    scripted s("clock_loop", "");
    std::vector<std::string> deterministic = {"--noscreen", "--deterministic"};
    process_result first = s.run(deterministic);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(s.run(deterministic).out, first.out);
    std::istringstream in(first.out);
    uint32_t expected_timer = 1;
    for (std::string line; std::getline(in, line); expected_timer++) {
        uint32_t timer = 0, time = 0, cycle = 0;
        ASSERT_EQ(sscanf(line.c_str(), "timer %u time %u cycle %u", &timer, &time, &cycle), 3) << line;
        // One millisecond every 100000 instructions: the timer changes at
        // the slice that crosses it, the time CSR at the instruction.
        EXPECT_EQ(timer, expected_timer) << line;
        EXPECT_EQ(timer, cycle / 100000) << line;
        EXPECT_EQ(time, (cycle - 1) / 100000 * 1000) << line;
    }
    EXPECT_EQ(expected_timer, 31u);
}

TEST(ScriptWindow, CtrlAltSSavesNumberedPicturesTheGuestNeverSees) {
    if (!guests_built()) GTEST_SKIP() << "guest images not built";
    if (std::string missing = x_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
    x_server x;
    std::string why;
    ASSERT_TRUE(x.start(why)) << why;
    scripted s("input_echo", "");
    background_process veltrin;
    // Run in the scripted folder: the pictures go to the current folder.
    ASSERT_TRUE(veltrin.start({"/usr/bin/env", "-C", s.dir.path.string(), veltrin_binary(), s.image}, x.client_env()));
    ASSERT_TRUE(veltrin.wait_for_output("ready\n", 10)) << veltrin.err();
    std::string window = find_window(x, "Veltrin Screen");
    ASSERT_FALSE(window.empty());
    xdotool(x, {"mousemove", "--window", window, "100", "100"});
    xdotool(x, {"windowfocus", window});
    size_t mark = veltrin.out().size();
    xdotool(x, {"key", "--delay", "20", "ctrl+alt+s", "ctrl+alt+s", "b"});
    ASSERT_TRUE(veltrin.wait_for_output("key F0\nkey 32\n", 10, mark)) << veltrin.out();
    // Ctrl and Alt reach the guest; S never does.
    std::string keys = lines_starting(veltrin.out().substr(mark), "key ");
    EXPECT_EQ(keys.find("key 1B\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("key 14\nkey 11\n"), std::string::npos) << keys;
    for (const char *name : {"veltrin-0001.png", "veltrin-0002.png"}) {
        rgb_image img;
        ASSERT_TRUE(read_png(s.dir.file(name), img)) << name;
        EXPECT_EQ(img.width, 1024);
        EXPECT_EQ(img.at(0, 0), 0u);  // input_echo leaves the screen black
    }
    xdotool(x, {"key", "ctrl+q"});
    EXPECT_EQ(veltrin.wait_exit(10), 0);
    EXPECT_EQ(veltrin.err(), "screenshot saved as veltrin-0001.png\nscreenshot saved as veltrin-0002.png\n");
}

}  // namespace

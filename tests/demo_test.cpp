// The demo system (guest/demo): its boot log and on-disk format headless,
// the whole thing in a real window under Xvfb, typed into with xdotool and
// looked at through screenshots compared with the demo's own font, and the
// same driven by a script, headless and in a window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_text.h"
#include "process.h"
#include "run_modes.h"
#include "test_files.h"
#include "x_session.h"

extern "C" {
#include "../guest/demo/editor.h"
#include "../guest/demo/font.h"
#include "../guest/demo/keys.h"
#include "../guest/demo/layout.h"
}

namespace fs = std::filesystem;

namespace {

// The anchors make the whole title match, and the doubled backslashes leave the parentheses as
// literal characters in the pattern.
constexpr const char *WINDOW_TITLE = "^Veltrin Screen \\(SDL\\)$";  // a regular expression
constexpr size_t BLOCK = 512;
constexpr size_t DISK_BYTES = 8 << 20;
// A slot spans 32 * 512 = 16384 bytes. Block 0 holds the header, so the slots start at block 1.
constexpr size_t SLOT_BLOCKS = 32;

// ---- The on-disk format, written and read here from its description ----

uint32_t fnv1a(const uint8_t *bytes, size_t n) {
    // The unsigned 32-bit product wraps, and the hash depends on that. For n = 0 the loop does not
    // run and the start value comes back, so an empty text has a hash that is not zero.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

// Writes the lowest byte first whatever the byte order of the host: 0x01020304 becomes 04 03 02
// 01. The caller must leave four bytes from `at` inside the vector.
void put_u32(std::vector<uint8_t> &disk, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) disk[at + i] = static_cast<uint8_t>(v >> 8 * i);
}

uint32_t get_u32(const std::vector<uint8_t> &disk, size_t at) {
    uint32_t v = 0;
    // Each byte is widened to uint32_t before the shift, so a top byte of 0x80 or more does not
    // shift into the sign bit of an int.
    for (int i = 0; i < 4; i++) v |= uint32_t{disk[at + i]} << 8 * i;
    return v;
}

// Slot 0 begins at byte 512, right after the header block, and slot 1 at (1 + 32) * 512 = 16896.
size_t slot_offset(uint32_t slot) { return (1 + slot * SLOT_BLOCKS) * BLOCK; }

// What disk_with writes. The tests fill it by position, as in {"Hello, World!", 0, 3} for slot 0
// and save 3, so the order of the fields must stay; fields left out keep the defaults of a valid
// first save.
struct saved_text {
    std::string text;
    uint32_t slot = 0;
    uint32_t saves = 1;
    uint32_t version = 1;
    bool break_header_hash = false;
    bool break_text_hash = false;
};

// An 8 MiB disk image holding the text as the demo saves it.
std::vector<uint8_t> disk_with(const saved_text &s) {
    std::vector<uint8_t> disk(DISK_BYTES, 0);
    // The text goes straight to its slot without a length check: one longer than 16384 bytes would
    // run on into the next slot.
    std::copy(s.text.begin(), s.text.end(), disk.begin() + slot_offset(s.slot));
    std::copy_n("VLTNOTES", 8, disk.begin());
    put_u32(disk, 8, s.version);
    put_u32(disk, 12, s.slot);
    put_u32(disk, 16, static_cast<uint32_t>(s.text.size()));
    uint32_t text_hash = fnv1a(reinterpret_cast<const uint8_t *>(s.text.data()), s.text.size());
    // Flipping the lowest bit gives a value sure to differ from the right hash. It happens before
    // the header is hashed, so a damaged text still sits under a valid header.
    put_u32(disk, 20, text_hash ^ (s.break_text_hash ? 1 : 0));
    put_u32(disk, 24, s.saves);
    // Must come last: it covers bytes 0 to 27, that is the magic, version, slot, length, text hash
    // and save count. A field changed after this line would make the header invalid.
    put_u32(disk, 28, fnv1a(disk.data(), 28) ^ (s.break_header_hash ? 1 : 0));
    return disk;
}

// The text a disk image holds, by its header; "?" when the header is not valid.
std::string text_on(const std::vector<uint8_t> &disk, uint32_t *slot = nullptr) {
    // The size is tested first, so that the eight magic bytes and the header fields up to byte 31
    // are there to be read.
    if (disk.size() < BLOCK || std::string(disk.begin(), disk.begin() + 8) != "VLTNOTES") return "?";
    if (get_u32(disk, 28) != fnv1a(disk.data(), 28)) return "?";
    uint32_t s = get_u32(disk, 12), length = get_u32(disk, 16);
    // Set as soon as the header has passed, so the caller learns the slot even if the text then
    // fails its own hash.
    if (slot) *slot = s;
    std::string text(disk.begin() + slot_offset(s), disk.begin() + slot_offset(s) + length);
    // A text that does not match its hash also gives "?", so a test that expects the real text
    // checks both hashes at once.
    if (fnv1a(reinterpret_cast<const uint8_t *>(text.data()), length) != get_u32(disk, 20)) return "?";
    return text;
}

// Reads a slot without asking the header, which is how a test can look at the slot that the header
// no longer names. The caller has to know the length.
std::string text_in_slot(const std::vector<uint8_t> &disk, uint32_t slot, size_t length) {
    return std::string(disk.begin() + slot_offset(slot), disk.begin() + slot_offset(slot) + length);
}

bool demo_built() { return fs::exists(guest_image("demo")); }

// ---- Headless runs ----

struct headless_run {
    // Stays -1 when the emulator could not be started, so a test that expects status 0 fails
    // instead of passing on an empty run.
    int status = -1;
    std::string out, err;
};

// Boots the demo headless (with a disk image holding these bytes, unless
// null) and stops it with the interrupt signal once it is idle.
headless_run boot_headless(const std::vector<uint8_t> *disk_bytes) {
    temp_dir dir;
    std::string image = dir.file("demo.bin");
    fs::copy_file(guest_image("demo"), image);
    std::vector<std::string> argv = {veltrin_binary(), "--noscreen"};
    // The disk option goes in before the image, which is added last. With a null pointer the
    // option is left out altogether, which is not the same as passing a disk of zeros.
    if (disk_bytes) argv.insert(argv.end(), {"--disk", dir.write("disk.img", *disk_bytes)});
    argv.push_back(image);
    background_process demo;
    headless_run r;
    if (!demo.start(argv, {})) return r;
    // The signal is sent only after the ready line has been seen, so it cannot cut the boot log
    // short. Without that line the run is left to wait_exit, and its output is still collected for
    // the failure message.
    if (demo.wait_for_output("\nready\n", 20)) demo.interrupt();
    r.status = demo.wait_exit(20);
    r.out = demo.out();
    r.err = demo.err();
    return r;
}

// Each case boots the demo once and looks for its expected lines in the serial output. The cases
// separate having no disk, a disk of zeros, valid saves in either slot, and the kinds of damage: a
// bad header starts empty, while a bad text is loaded with a warning.
TEST(DemoHeadless, BootLogTellsWhatWasLoaded) {
    if (!demo_built()) GTEST_SKIP() << "guest images not built";
    // 700 bytes need two blocks, as 512 < 700 <= 1024. A newline at index 0, 50, 100 and so on
    // breaks the text into short lines.
    std::string seven_hundred(700, 'x');
    for (size_t i = 0; i < seven_hundred.size(); i += 50) seven_hundred[i] = '\n';
    // Shared by two cases: a wrong header hash and an unknown version with a correct hash must
    // lead to the same message.
    const std::string damaged = "saved text: the header is damaged or of another version; starting empty\n";
    struct boot_case {
        const char *name;
        bool with_disk;
        saved_text saved;
        // False leaves the disk all zeros, without even the magic, which the demo must report as
        // no saved text and not as a damaged header.
        bool saved_any;
        std::string expected;
    } cases[] = {
        {"no disk image", false, {}, false, "saved text: none\n"},
        {"fresh disk", true, {}, false, "saved text: none\n"},
        {"one block", true, {"Hello, World!", 0, 3}, true,
         "loaded 13 bytes from 1 block (slot 0, save 3)\ntext: \"Hello, World!\"\n"},
        {"two blocks in slot 1", true, {seven_hundred, 1, 8}, true,
         "loaded 700 bytes from 2 blocks (slot 1, save 8)\n"},
        {"empty text", true, {"", 1, 2}, true, "loaded 0 bytes from 0 blocks (slot 1, save 2)\ntext: \"\"\n"},
        {"escaped echo", true, {"a\"b\\c\nd\x01", 0, 1}, true, "text: \"a\\\"b\\\\c\\nd\\x01\"\n"},
        {"damaged header", true, {"lost", 0, 1, 1, true}, true, damaged},
        {"other version", true, {"lost", 0, 1, 2}, true, damaged},
        {"damaged text", true, {"kept", 0, 1, 1, false, true}, true,
         "loaded 4 bytes from 1 block (slot 0, save 1)\nsaved text: does not match its hash, may be damaged\n"
         "text: \"kept\"\n"},
    };
    for (const boot_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> disk = c.saved_any ? disk_with(c.saved) : std::vector<uint8_t>(DISK_BYTES, 0);
        headless_run r = boot_headless(c.with_disk ? &disk : nullptr);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("interrupted at "), std::string::npos) << r.err;
        // rfind with position 0 can only match at the start, so this is a prefix test: nothing may
        // be printed before these three lines.
        EXPECT_EQ(r.out.rfind("veltrin demo\nmemory: 1024 KiB\nsd card: ready\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nready\n"), std::string::npos) << r.out;
    }
}

// ---- The key decoder and the editor, compiled for the host ----

// Bytes of PS/2 scan code set 2 for key presses and releases.
using bytes = std::vector<uint8_t>;

std::vector<int> decode(const bytes &scan) {
    // One decoder takes the whole sequence, since the prefixes 0xE0 and 0xF0 and a held shift act
    // on later bytes. It starts zeroed for each call, so caps lock or ctrl from one case cannot
    // leak into the next. Bytes that complete no key give 0 and are left out.
    keyboard kb{};
    std::vector<int> keys;
    for (uint8_t b : scan)
        if (int k = key_feed(&kb, b)) keys.push_back(k);
    return keys;
}

// In the caps lock case the second 0x58 arrives without a release and so must not toggle again:
// 0x1C gives 'A', 0x16 still gives '1', and shift with caps lock gives 'a'. After the release the
// next 0x58 turns it off, and 0x1C gives 'a' once more.
TEST(DemoKeys, ScanCodesBecomeKeys) {
    struct key_case {
        const char *name;
        bytes scan;
        std::vector<int> keys;
    } cases[] = {
        {"letters, releases ignored", {0x33, 0xF0, 0x33, 0x1C, 0xF0, 0x1C}, {'h', 'a'}},
        {"left shift held", {0x12, 0x1C, 0x16, 0xF0, 0x12, 0x1C}, {'A', '!', 'a'}},
        {"right shift", {0x59, 0x4A, 0x52, 0x0E, 0xF0, 0x59, 0x4A}, {'?', '"', '~', '/'}},
        {"caps lock toggles letters only, once per press",
         {0x58, 0x58, 0xF0, 0x58, 0x1C, 0x16, 0x12, 0x1C, 0xF0, 0x12, 0x58, 0xF0, 0x58, 0x1C},
         {'A', '1', 'a', 'a'}},
        {"editing keys", {0x66, 0x5A, 0x0D, 0x76, 0x29}, {KEY_BACKSPACE, KEY_ENTER, KEY_TAB, KEY_ESCAPE, ' '}},
        {"arrows", {0xE0, 0x75, 0xE0, 0xF0, 0x75, 0xE0, 0x72, 0xE0, 0x6B, 0xE0, 0x74},
         {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}},
        {"editing block", {0xE0, 0x6C, 0xE0, 0x69, 0xE0, 0x71, 0xE0, 0x7D, 0xE0, 0x7A},
         {KEY_HOME, KEY_END, KEY_DELETE, KEY_PAGE_UP, KEY_PAGE_DOWN}},
        {"keypad: digits, dot, Enter and slash", {0x69, 0x70, 0x71, 0xE0, 0x5A, 0xE0, 0x4A}, {'1', '0', '.', KEY_ENTER, '/'}},
        {"function keys, F7 above 0x7F", {0x05, 0x06, 0x83, 0x07}, {KEY_F1, KEY_F2, KEY_F1 + 6, KEY_F1 + 11}},
        {"ctrl with a letter, either ctrl", {0x14, 0x1B, 0xF0, 0x14, 0xE0, 0x14, 0x15, 0xE0, 0xF0, 0x14, 0x1B},
         {KEY_CTRL + 's', KEY_CTRL + 'q', 's'}},
        {"keys without meaning", {0x11, 0xE0, 0x1F, 0x77, 0x7E, 0xE0, 0x70, 0x84, 0xFF}, {}},
    };
    for (const key_case &c : cases) EXPECT_EQ(decode(c.scan), c.keys) << c.name;
}

class DemoEditor : public ::testing::Test {
protected:
    // Static, so one editor serves all tests of the fixture and keeps its state between them. Each
    // test therefore has to call load before it looks at anything.
    static inline editor ed;  // large: kept out of the stack
    void load(const std::string &text) { editor_load(&ed, text.data(), static_cast<uint32_t>(text.size())); }
    std::string text() const { return std::string(ed.text, ed.length); }
    // Reads a row as displayed, counted from the top of the visible part. Cells without a
    // character give 0 and are skipped, so an empty row comes back as "".
    std::string visible_row(int row) const {
        std::string s;
        for (int c = 0; c < EDITOR_COLS; c++)
            if (char ch = editor_char_at(&ed, row, c)) s += ch;
        return s;
    }
    std::pair<uint32_t, uint32_t> cursor() const {
        uint32_t row, col;
        editor_cursor_position(&ed, &row, &col);
        return {row, col};
    }
};

// The keys in turn: "abc", left and backspace give "ac", X gives "aXc", then End, Enter, a tab of
// four spaces and d. Home goes to the start of the second line, backspace joins the lines, and two
// deletes take two of the four spaces, which leaves "aXc  d" with the cursor at 3.
TEST_F(DemoEditor, TypingAndDeleting) {
    load("");
    for (int k : std::initializer_list<int>{'a', 'b', 'c', KEY_LEFT, KEY_BACKSPACE, 'X', KEY_END, KEY_ENTER, KEY_TAB, 'd', KEY_HOME, KEY_BACKSPACE,
                  KEY_DELETE, KEY_DELETE})
        editor_key(&ed, k);
    EXPECT_EQ(text(), "aXc  d");
    EXPECT_EQ(ed.cursor, 3u);
    EXPECT_TRUE(ed.modified);
    // The return value tells whether the editor took the key; F2 is not one of its own.
    EXPECT_FALSE(editor_key(&ed, KEY_F2));
    load("full");
    // Sets the length by hand instead of typing up to the limit; the next character must then be
    // refused.
    ed.length = EDITOR_TEXT_MAX;
    EXPECT_FALSE(editor_key(&ed, 'x'));
}

// With exactly EDITOR_COLS letters the first line fills row 0, its newline falls on row 1, and "b"
// lands on row 2. Loading leaves the cursor at the end of the text, hence row 2, column 1.
TEST_F(DemoEditor, LongLinesWrapAndTheCursorFollows) {
    std::string line(EDITOR_COLS, 'a');
    load(line + "\nb");
    EXPECT_EQ(visible_row(0), line);
    EXPECT_EQ(visible_row(1), "");  // a full row is always followed by another
    EXPECT_EQ(visible_row(2), "b");
    EXPECT_EQ(cursor(), std::make_pair(2u, 1u));
    editor_key(&ed, KEY_UP);
    EXPECT_EQ(cursor(), std::make_pair(1u, 0u));
    editor_key(&ed, KEY_UP);
    EXPECT_EQ(cursor(), std::make_pair(0u, 1u));  // the column kept from row 2
    editor_key(&ed, KEY_END);
    // End stops on the last letter and not behind it, because the offset behind it is shown as row
    // 1, column 0.
    EXPECT_EQ(cursor(), std::make_pair(0u, uint32_t{EDITOR_COLS - 1}));
    editor_click(&ed, 2, 50);  // past the end of "b"
    EXPECT_EQ(ed.cursor, ed.length);
    editor_click(&ed, 30, 3);  // below the text
    EXPECT_EQ(ed.cursor, ed.length);
    editor_click(&ed, 0, 7);
    EXPECT_EQ(ed.cursor, 7u);
}

TEST_F(DemoEditor, ScrollsToKeepTheCursorVisible) {
    // Every line ends in a newline, so 50 lines make 51 rows, 0 to 50, the last one empty.
    std::string many;
    for (int i = 0; i < 50; i++) many += "line " + std::to_string(i) + "\n";
    load(many);  // cursor at the end, on row 50
    EXPECT_EQ(ed.top, 50u - EDITOR_ROWS + 1);
    EXPECT_EQ(visible_row(EDITOR_ROWS - 2), "line 49");
    editor_key(&ed, KEY_PAGE_UP);
    editor_key(&ed, KEY_PAGE_UP);
    EXPECT_EQ(cursor().first, 0u);
    EXPECT_EQ(ed.top, 0u);
    EXPECT_EQ(visible_row(0), "line 0");
}

// ---- In a window ----

class DemoWindow : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the tests can take a
    // running X server and a copied image for granted. The disk file is not made here: a test that
    // boots with a disk must write it first.
    void SetUp() override {
        if (!demo_built()) GTEST_SKIP() << "guest images not built";
        if (std::string missing = x_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
        std::string why;
        ASSERT_TRUE(x.start(why)) << why;
        fs::copy_file(guest_image("demo"), image);
    }

    // Boots the demo in a window; with_disk false runs it without a disk image.
    void boot(bool with_disk = true) {
        // The assertions in here return only from boot itself, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well. It may be called again after quit: the process
        // is replaced, while the X server and the files stay.
        std::vector<std::string> argv = {veltrin_binary()};
        if (with_disk) argv.insert(argv.end(), {"--disk", disk});
        argv.push_back(image);
        demo = std::make_unique<background_process>();
        ASSERT_TRUE(demo->start(argv, x.client_env()));
        ASSERT_TRUE(demo->wait_for_output("\nready\n", 20)) << demo->out() << demo->err();
        window = find_window(x, WINDOW_TITLE);
        ASSERT_FALSE(window.empty());
        // Keys are sent without naming a window and go to the one with the focus, so it must have
        // the focus before anything is typed; --sync waits for that.
        xdotool(x, {"windowfocus", "--sync", window});
        park_pointer();
    }

    // The pointer on the desktop, clear of the text and labels.
    void park_pointer() { mouse_to(SCREEN_MAX_X, SCREEN_MAX_Y); }
    // Coordinates are relative to the window, so they are the same pixels as in the layout
    // constants and in a capture.
    void mouse_to(int px, int py) {
        xdotool(x, {"mousemove", "--window", window, std::to_string(px), std::to_string(py)});
    }
    void click(int px, int py) {
        xdotool(x, {"mousemove", "--window", window, std::to_string(px), std::to_string(py), "click", "1"});
    }
    void type(const std::string &text) { xdotool(x, {"type", "--delay", "20", text}); }
    void keys(const std::vector<std::string> &names) {
        std::vector<std::string> args = {"key", "--delay", "20"};
        args.insert(args.end(), names.begin(), names.end());
        xdotool(x, args);
    }

    // Ctrl+Q ends the run with status 0.
    void quit() {
        keys({"ctrl+q"});
        EXPECT_EQ(demo->wait_exit(20), 0) << demo->err();
    }

    // Waits until the window shows the text s at (px, py), the cell at
    // column inverse drawn as the cursor; false with the last capture's
    // mismatch when it does not within a few seconds.
    bool shows(int px, int py, const std::string &s, int inverse = -1) {
        // Remains -1 if no capture ever succeeded, so "-1 pixels differ" in the failure message
        // means that no picture was compared.
        int wrong = -1;
        // Typing and drawing run apart from the test, so the picture is taken again until it fits:
        // 40 tries with 100 ms between them, about four seconds plus the captures. A pointer lying
        // over the text would count as wrong pixels, which is why the tests park it.
        for (int attempt = 0; attempt < 40; attempt++) {
            rgb_image img;
            if (capture_window(x, window, img) && (wrong = text_mismatch(img, px, py, s, inverse)) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the window does not show \"" << s << "\" at (" << px << ", " << py << "): " << wrong
                      << " pixels differ";
        return false;
    }

    // Eight pixels inside the right and bottom edges of the 1024 x 768 screen, so the parked
    // pointer is still in the window.
    static constexpr int SCREEN_MAX_X = 1016;
    static constexpr int SCREEN_MAX_Y = 760;
    static int row_y(int row) { return TEXT_Y + row * CELL_HEIGHT; }

    // The order of these members matters. image and disk are made from dir and must follow it; and
    // as members are destroyed in reverse, the process goes before its folder and the X server.
    x_server x;
    temp_dir dir;
    std::string image = dir.file("demo.bin");
    std::string disk = dir.file("disk.img");
    std::unique_ptr<background_process> demo;
    std::string window;
};

TEST_F(DemoWindow, TypedTextSurvivesARestart) {
    // An empty file stretched to the full size reads as zeros, which the demo takes for a disk
    // without a saved text.
    std::ofstream(disk, std::ios::binary).close();
    fs::resize_file(disk, DISK_BYTES);
    ASSERT_NO_FATAL_FAILURE(boot());
    type("Hello, Wrld");
    // Three steps left from the end of "Hello, Wrld" is just before "rld", so the "o" completes
    // "World".
    keys({"Left", "Left", "Left"});
    type("o");
    keys({"End"});
    type("!");
    keys({"Return", "Caps_Lock"});
    type("caps");
    keys({"Caps_Lock"});
    type(" on");
    keys({"BackSpace", "BackSpace"});
    type("K?");
    // 13 bytes, a newline and 7 bytes make the 21 that the save line and the next boot report.
    const std::string expected = "Hello, World!\nCAPS K?";
    // The trailing space is the cell at column 7 behind the text, where the cursor is drawn
    // inverted.
    EXPECT_TRUE(shows(TEXT_X, row_y(1), "CAPS K? ", 7));
    keys({"F2"});
    EXPECT_TRUE(demo->wait_for_output("saved 21 bytes in 1 block (slot 0, save 1)\n", 10)) << demo->out();
    // The run is ended before the image is read, so the check sees what the finished process left
    // in the file.
    quit();
    EXPECT_EQ(text_on(read_bytes(disk)), expected);

    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_NE(demo->out().find("loaded 21 bytes from 1 block (slot 0, save 1)\ntext: \"Hello, World!\\nCAPS K?\"\n"),
              std::string::npos)
        << demo->out();
    EXPECT_TRUE(shows(TEXT_X, row_y(0), "Hello, World!"));
    EXPECT_TRUE(shows(TEXT_X, row_y(1), "CAPS K? ", 7));  // the cursor at the end
    EXPECT_TRUE(shows(MESSAGE_X, INFO_Y, "Loaded 21 bytes"));

    if (const char *png = getenv("VELTRIN_DEMO_SCREENSHOT")) {
        // The picture in the README: regenerated with this variable set.
        keys({"Return"});
        type("Typed here, saved with F2 or the Save button, and loaded again at the next boot.");
        mouse_to(TEXT_X + 300, row_y(4));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        background_process shot;
        ASSERT_TRUE(shot.start({"/usr/bin/env", "import", "-window", window, "-type", "bilevel", "-depth", "1",
                                std::string("png:") + png},
                               {x.display_env()}));
        EXPECT_EQ(shot.wait_exit(20), 0) << shot.err();
    }
    quit();
}

TEST_F(DemoWindow, ClickPlacesTheCursorAndSaveButtonSaves) {
    // Starts from save 4 in slot 0, so that the next save is expected to be number 5 in slot 1.
    std::vector<uint8_t> bytes = disk_with({"Hello, World!", 0, 4});
    std::ofstream(disk, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    ASSERT_NO_FATAL_FAILURE(boot());
    // Lines and columns are shown counting from 1: behind 13 characters the cursor is in column
    // 14. The trailing space stands where the star of an unsaved text would be.
    EXPECT_TRUE(shows(INFO_X, INFO_Y, "Line 1, column 14  13 bytes "));
    // A few pixels into the cell of column 5, which is the comma in "Hello, World!".
    click(TEXT_X + 5 * CELL_WIDTH + 3, row_y(0) + 8);  // on the comma
    park_pointer();
    EXPECT_TRUE(shows(TEXT_X, row_y(0), "Hello, World!", 5));
    type("X");
    EXPECT_TRUE(shows(TEXT_X, row_y(0), "HelloX, World!", 6));
    EXPECT_TRUE(shows(INFO_X, INFO_Y, "Line 1, column 7  14 bytes *"));

    click(SAVE_X + SAVE_W / 2, SAVE_Y + SAVE_H / 2);
    EXPECT_TRUE(demo->wait_for_output("saved 14 bytes in 1 block (slot 1, save 5)\n", 10)) << demo->out();
    park_pointer();
    EXPECT_TRUE(shows(MESSAGE_X, INFO_Y, "Saved 14 bytes"));
    EXPECT_TRUE(shows(INFO_X, INFO_Y, "Line 1, column 7  14 bytes  "));
    EXPECT_TRUE(shows(SAVE_TEXT_X, SAVE_TEXT_Y, "Save"));  // released: black on white again
    quit();

    // The new text went to the other slot; the old one is still there.
    std::vector<uint8_t> after = read_bytes(disk);
    uint32_t slot = 0;
    EXPECT_EQ(text_on(after, &slot), "HelloX, World!");
    EXPECT_EQ(slot, 1u);
    // The save count and slot come from the header, but only reading slot 0 directly shows that
    // the earlier text was not overwritten.
    EXPECT_EQ(text_in_slot(after, 0, 13), "Hello, World!");
}

TEST_F(DemoWindow, SavingWithoutADiskImageIsReportedAsFailed) {
    ASSERT_NO_FATAL_FAILURE(boot(false));
    type("lost");
    keys({"F2"});
    EXPECT_TRUE(demo->wait_for_output("save failed: the card did not keep the header (no disk image?)\n", 10))
        << demo->out();
    EXPECT_TRUE(shows(MESSAGE_X, INFO_Y, "Not saved: the card kept nothing"));
    // The star must still be there: a failed save may not mark the text as saved.
    EXPECT_TRUE(shows(INFO_X, INFO_Y, "Line 1, column 5  4 bytes *"));
    quit();
}

// ---- Driven by a script ----

// Boots, types two lines, saves them with F2 and takes a picture once the
// save is reported and the screen has caught up.
constexpr const char *DEMO_SCRIPT = R"(# The demo's first session
wait-serial "ready\n"
type "Hello, World!"
key Return
type "CAPS K?"
key F2
wait-serial "saved 21 bytes in 1 block (slot 0, save 1)\n" 5000
at +100
screenshot screen.png
exit
)";

struct scripted_run {
    process_result result;
    std::vector<uint8_t> png;
    std::vector<uint8_t> disk;
};

// Runs the demo by DEMO_SCRIPT with --deterministic in a folder of its own
// with an empty disk image: headless, or in a window on x; env is added to
// the emulator's environment.
scripted_run run_demo_script(const x_server *x = nullptr, std::vector<std::string> env = {}) {
    temp_dir dir;
    std::string image = dir.file("demo.bin");
    fs::copy_file(guest_image("demo"), image);
    std::string disk = dir.write("disk.img", std::vector<uint8_t>(DISK_BYTES, 0));
    // The length comes from strlen, so the terminating zero does not get into the script file.
    std::string script = dir.write("session.txt", std::vector<uint8_t>(DEMO_SCRIPT, DEMO_SCRIPT + strlen(DEMO_SCRIPT)));
    std::vector<std::string> argv = {veltrin_binary(), "--deterministic", "--disk", disk, "--script", script, image};
    // Goes in right behind the program name, ahead of the image, which has to stay last.
    if (!x) argv.insert(argv.begin() + 1, "--noscreen");
    if (x) {
        std::vector<std::string> client = x->client_env();
        env.insert(env.end(), client.begin(), client.end());
    }
    scripted_run r;
    // The script names its screenshot by a relative path, so the run must work in this folder for
    // screen.png to be found there.
    r.result = run_process(argv, {.timeout_s = 60, .cwd = dir.path.string(), .env = env});
    // Both files are taken into memory now, because the folder object ends with this function.
    r.png = read_bytes(dir.file("screen.png"));
    r.disk = read_bytes(disk);
    return r;
}

// The picture as ImageMagick decodes it.
rgb_image decoded(const std::vector<uint8_t> &png) {
    temp_dir dir;
    rgb_image img;
    // Not an ASSERT, which can only be used in functions returning void. If decoding fails, the
    // failure is recorded and the image is returned as it is.
    EXPECT_TRUE(read_png(dir.write("screen.png", png), img));
    return img;
}

TEST(DemoScript, HeadlessRunShowsTheTypedTextAndRepeatsExactly) {
    if (!demo_built()) GTEST_SKIP() << "guest images not built";
    scripted_run first = run_demo_script();
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    EXPECT_EQ(first.result.err, "");
    EXPECT_NE(first.result.out.find("ready\nsaved 21 bytes in 1 block (slot 0, save 1)\n"), std::string::npos)
        << first.result.out;
    EXPECT_EQ(text_on(first.disk), "Hello, World!\nCAPS K?");
    rgb_image img = decoded(first.png);
    ASSERT_EQ(img.width, 1024);
    ASSERT_EQ(img.height, 768);
    EXPECT_EQ(text_mismatch(img, TEXT_X, TEXT_Y, "Hello, World!"), 0);
    EXPECT_EQ(text_mismatch(img, TEXT_X, TEXT_Y + CELL_HEIGHT, "CAPS K? ", 7), 0);  // the cursor at the end
    EXPECT_EQ(text_mismatch(img, MESSAGE_X, INFO_Y, "Saved 21 bytes"), 0);

    // A second run in a fresh folder must repeat the output, picture and disk to the byte, which
    // is what --deterministic is tested for here.
    scripted_run second = run_demo_script();
    EXPECT_EQ(second.result.status, 0) << second.result.err;
    EXPECT_EQ(second.result.out, first.result.out);
    EXPECT_TRUE(second.png == first.png) << "the screenshots differ";
    EXPECT_TRUE(second.disk == first.disk) << "the disk images differ";
}

// Every byte of the serial output, the screenshot and the disk image is the
// interpreter's with the passes, whichever way the blocks run.
TEST(DemoScript, EveryWayOfRunningGivesTheSameBytes) {
    if (!demo_built()) GTEST_SKIP() << "guest images not built";
    const std::vector<run_mode> modes = run_modes();
    // The first mode is the reference, so the loop starts at 1 and compares every other mode with
    // it.
    scripted_run first = run_demo_script(nullptr, modes[0].env);
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    // Without this, runs that all left an empty picture would agree with one another and pass.
    ASSERT_FALSE(first.png.empty());
    for (size_t m = 1; m < modes.size(); m++) {
        SCOPED_TRACE(modes[m].name);
        scripted_run other = run_demo_script(nullptr, modes[m].env);
        EXPECT_EQ(other.result.status, 0) << other.result.err;
        EXPECT_EQ(other.result.err, first.result.err);
        EXPECT_EQ(other.result.out, first.result.out);
        EXPECT_TRUE(other.png == first.png) << "the screenshots differ";
        EXPECT_TRUE(other.disk == first.disk) << "the disk images differ";
    }
}

TEST(DemoScript, TheSameScriptInAWindowGivesTheSameScreenshot) {
    if (!demo_built()) GTEST_SKIP() << "guest images not built";
    if (std::string missing = x_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
    x_server x;
    std::string why;
    ASSERT_TRUE(x.start(why)) << why;
    scripted_run headless = run_demo_script();
    ASSERT_EQ(headless.result.status, 0) << headless.result.err;
    // The window opens in the middle of the 1280 x 1024 screen: the host
    // pointer rests off it, or where it opens (as Xvfb starts), and is not
    // moved: the guest must not see it either way.
    const struct {
        // A centred 1024 x 768 window on this screen covers x from 128 to 1152 and y from 128 to
        // 896: the first point lies outside it, the second at its centre.
        const char *name;
        int x, y;
    } pointers[] = {{"off the window", 1270, 1020}, {"under the window as it opens", 640, 512}};
    x_client client(x);
    for (const auto &p : pointers) {
        SCOPED_TRACE(p.name);
        // Placed anew before each run, so that the pointer is already there when the window opens.
        ASSERT_TRUE(client.warp_pointer(p.x, p.y));
        scripted_run windowed = run_demo_script(&x);
        ASSERT_EQ(windowed.result.status, 0) << windowed.result.err;
        EXPECT_EQ(windowed.result.out, headless.result.out);
        EXPECT_TRUE(windowed.png == headless.png) << "the screenshots differ";
        EXPECT_TRUE(windowed.disk == headless.disk) << "the disk images differ";
    }
}

// ---- A session recorded in a window and replayed headless ----

// The demo in a folder of its own with an empty disk image, run with
// --deterministic and these options; its picture at the end in shot.png.
struct demo_folder {
    // Must come before image and disk, whose initialisers use it. The constructor body then copies
    // the guest image to the path that is ready by that time.
    temp_dir dir;
    std::string image = dir.file("demo.bin");
    std::string disk = dir.write("disk.img", std::vector<uint8_t>(DISK_BYTES, 0));
    demo_folder() { fs::copy_file(guest_image("demo"), image); }
    // The image goes last, behind the options given. Recording and replaying share all the rest,
    // so the two runs differ only in these options.
    std::vector<std::string> argv(std::vector<std::string> options) const {
        std::vector<std::string> a = {veltrin_binary(), "--deterministic", "--disk", disk, "--screenshot-on-exit",
                                      dir.file("shot.png")};
        a.insert(a.end(), options.begin(), options.end());
        a.push_back(image);
        return a;
    }
};

TEST(DemoRecord, ASessionRecordedInAWindowReplaysHeadlessAlike) {
    if (!demo_built()) GTEST_SKIP() << "guest images not built";
    if (std::string missing = x_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
    x_server x;
    std::string why;
    ASSERT_TRUE(x.start(why)) << why;
    x_client client(x);
    ASSERT_TRUE(client.warp_pointer(1270, 1020));  // off the window, which opens in the middle

    demo_folder recorded;
    std::string record = recorded.dir.file("session.txt");
    background_process demo;
    ASSERT_TRUE(demo.start(recorded.argv({"--record", record}), x.client_env()));
    ASSERT_TRUE(demo.wait_for_output("\nready\n", 20)) << demo.out() << demo.err();
    std::string window = find_window(x, WINDOW_TITLE);
    ASSERT_FALSE(window.empty());
    // The pause after each action lets the demo take it in before the next one, so a click does
    // not overtake a pointer move.
    auto act = [&](std::vector<std::string> args) {
        xdotool(x, args);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    auto at = [&](int px, int py) { return std::vector<std::string>{"mousemove", "--window", window, std::to_string(px),
                                                                     std::to_string(py)}; };
    act(at(TEXT_X + 300, TEXT_Y + 3 * CELL_HEIGHT));
    xdotool(x, {"windowfocus", "--sync", window});
    act({"type", "--delay", "150", "Hello, Wrld"});
    act({"key", "--delay", "150", "Left", "Left", "Left"});
    act({"type", "o"});
    act({"key", "End"});
    act({"type", "!"});
    act({"key", "Return"});
    act({"type", "--delay", "150", "CAPS K?"});
    act({"key", "F2"});
    ASSERT_TRUE(demo.wait_for_output("saved 21 bytes in 1 block (slot 0, save 1)\n", 10)) << demo.out();
    act(at(TEXT_X + 5 * CELL_WIDTH + 3, TEXT_Y + 8));  // on the comma
    act({"click", "1"});
    // Typed after the save, so this X must show in the final picture but not in the text on the
    // disk.
    act({"type", "X"});
    // Pressed on the Save button, dragged off it and let go there: no save.
    act(at(SAVE_X + SAVE_W / 2, SAVE_Y + SAVE_H / 2));
    // Press and release are sent apart, with moves between them, so the recording needs mousedown
    // and mouseup lines, while the click on the comma is recorded as one click.
    act({"mousedown", "1"});
    act(at(SAVE_X + SAVE_W / 2, SAVE_Y + SAVE_H + 40));
    act(at(SAVE_X + SAVE_W + 60, SAVE_Y + SAVE_H + 60));
    act({"mouseup", "1"});
    act({"key", "ctrl+q"});
    ASSERT_EQ(demo.wait_exit(20), 0) << demo.err();
    // The temporary vector behind the pointer lives until the end of this declaration, long enough
    // for the string to copy its bytes.
    std::string session(reinterpret_cast<const char *>(read_bytes(record).data()), read_bytes(record).size());
    for (const char *line : {"\nkey F2\n", "\nclick left\n", "\nmousedown left\n", "\nmouseup left\n", "\nexit\n"})
        EXPECT_NE(session.find(line), std::string::npos) << line << " is not in\n" << session;

    demo_folder replayed;
    // The recording is passed back as a script with --noscreen and no X environment, so all the
    // input in the replay comes from the file.
    process_result replay = run_process(replayed.argv({"--noscreen", "--script", record}), {.timeout_s = 60});
    ASSERT_EQ(replay.status, 0) << replay.err << session;
    EXPECT_EQ(replay.err, "");
    EXPECT_EQ(replay.out, demo.out());
    // The saved text without the X shows that neither the later typing nor the press dragged off
    // the button led to another save.
    EXPECT_EQ(text_on(read_bytes(replayed.disk)), "Hello, World!\nCAPS K?");
    EXPECT_TRUE(read_bytes(replayed.disk) == read_bytes(recorded.disk)) << "the disk images differ\n" << session;
    EXPECT_TRUE(read_bytes(replayed.dir.file("shot.png")) == read_bytes(recorded.dir.file("shot.png")))
        << "the pictures differ\n" << session;
}

}  // namespace

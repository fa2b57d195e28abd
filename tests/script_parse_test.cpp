// The script's text: what each command line becomes, the refusals with their
// line numbers, and the key names checked against SDL's own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "screen_state.h"
#include "script.h"

namespace {

using namespace std::string_literals;

// Uses EXPECT_TRUE, so a refusal is recorded with its message but does not stop the test, and the
// program comes back however far it got. A caller has to check the number of commands before
// indexing them.
script_program parsed(const std::string &source) {
    script_program program;
    std::string error;
    EXPECT_TRUE(script_parse("ci.txt", source, &program, &error)) << error;
    return program;
}

// The counterpart of parsed(): a source that is accepted is recorded as a failure together with
// its text, and the error string goes back for the caller to compare.
std::string refusal(const std::string &source) {
    script_program program;
    std::string error;
    EXPECT_FALSE(script_parse("ci.txt", source, &program, &error)) << source;
    return error;
}

TEST(ScriptParse, EachCommandAndItsArguments) {
    script_program p = parsed(
        "# a comment, then a blank line\n"
        "\n"
        "at 1500\n"
        "  at +20   # relative, with a comment after it\n"
        "wait-serial \"ready\\n\"\n"
        "wait-serial \"say \\\"hi\\\"\\t\\\\\" 250\n"
        "key Return\n"
        "keydown LeftShift\n"
        "keyup \"Left Shift\"\n"
        "type \"Hello, World!\"\n"
        "type \"x\" 20\n"
        "mouse 1023 767\n"
        "click\n"
        "click right\n"
        "screenshot out/first.png\n"
        "screenshot \"with space.png\"\n"
        "expect-pixel 0 10 1\n"
        "exit\n"
        "exit 42\r\n"
        "mousedown\n"
        "mouseup middle\n");
    // One row for each command, in script order. What a, b and c hold depends on the verb: a time,
    // a scancode, coordinates, or a button with 1 for left, 2 for middle and 3 for right. Numbers
    // a command does not use are expected to be 0, and an argument left out gets its default, as a
    // bare click gives button 1.
    struct expected {
        script_verb verb;
        int line;
        uint32_t a, b, c;
        std::string text;
        // Set by the plus sign alone: "at +20" gives 20 and true, "at 1500" gives 1500 and false.
        bool relative;
    } want[] = {
        {SCRIPT_AT, 3, 1500, 0, 0, "", false},
        {SCRIPT_AT, 4, 20, 0, 0, "", true},
        {SCRIPT_WAIT_SERIAL, 5, SCRIPT_WAIT_SERIAL_MS, 0, 0, "ready\n", false},
        {SCRIPT_WAIT_SERIAL, 6, 250, 0, 0, "say \"hi\"\t\\", false},
        {SCRIPT_KEY, 7, SDL_SCANCODE_RETURN, 0, 0, "", false},
        {SCRIPT_KEYDOWN, 8, SDL_SCANCODE_LSHIFT, 0, 0, "", false},
        {SCRIPT_KEYUP, 9, SDL_SCANCODE_LSHIFT, 0, 0, "", false},
        {SCRIPT_TYPE, 10, SCRIPT_TYPE_WAIT_MS, 0, 0, "Hello, World!", false},
        {SCRIPT_TYPE, 11, 20, 0, 0, "x", false},
        {SCRIPT_MOUSE, 12, 1023, 767, 0, "", false},
        {SCRIPT_CLICK, 13, 1, 0, 0, "", false},
        {SCRIPT_CLICK, 14, 3, 0, 0, "", false},
        {SCRIPT_SCREENSHOT, 15, 0, 0, 0, "out/first.png", false},
        {SCRIPT_SCREENSHOT, 16, 0, 0, 0, "with space.png", false},
        {SCRIPT_EXPECT_PIXEL, 17, 0, 10, 1, "", false},
        {SCRIPT_EXIT, 18, 0, 0, 0, "", false},
        {SCRIPT_EXIT, 19, 42, 0, 0, "", false},
        {SCRIPT_MOUSEDOWN, 20, 1, 0, 0, "", false},
        {SCRIPT_MOUSEUP, 21, 2, 0, 0, "", false},
    };
    // Has to be an ASSERT: the loop below indexes the commands by the rows of want, so a shorter
    // program would be read past its end.
    ASSERT_EQ(p.commands.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        const script_command &c = p.commands[i];
        // Puts the script's line into each failure message, since every row goes through the same
        // checks.
        SCOPED_TRACE(want[i].line);
        EXPECT_EQ(c.verb, want[i].verb);
        EXPECT_EQ(c.line, want[i].line);
        EXPECT_EQ(c.number[0], want[i].a);
        EXPECT_EQ(c.number[1], want[i].b);
        EXPECT_EQ(c.number[2], want[i].c);
        EXPECT_EQ(c.text, want[i].text);
        EXPECT_EQ(c.relative, want[i].relative);
    }
}

TEST(ScriptParse, RefusedLinesNameTheirNumber) {
    struct bad {
        // A plain C string, which ends at its first NUL when it becomes a std::string. Sources
        // holding a NUL byte therefore stand apart below, written as s literals that keep their
        // full length.
        const char *source;
        // The whole message, name and line included. The limits are tested one past the last good
        // value: 1024 is refused for x, while the test above accepts 1023.
        const char *error;
    } cases[] = {
        {"at 10\njump 5\n", "ci.txt:2: unknown command \"jump\""},
        {"\"at\" 5\n", "ci.txt:1: unknown command \"at\""},
        {"# fine\nat 12x\n", "ci.txt:2: bad number \"12x\""},
        {"at -5\n", "ci.txt:1: bad number \"-5\""},
        {"at +\n", "ci.txt:1: bad number \"\""},
        {"at 99999999999\n", "ci.txt:1: number 99999999999 is above 4294967295"},
        {"\n\nwait-serial \"ready\n", "ci.txt:3: unterminated string"},
        {"type \"a\\\"\n", "ci.txt:1: unterminated string"},
        {"type \"a\\q\"\n", "ci.txt:1: unknown escape \\q"},
        {"type \"a\"b\n", "ci.txt:1: a blank must follow a string"},
        {"key Return\nkey NoSuchKey\n", "ci.txt:2: unknown key \"NoSuchKey\""},
        {"keydown\n", "ci.txt:1: expected keydown <name>"},
        {"key a b\n", "ci.txt:1: expected key <name>"},
        {"mouse 1024 0\n", "ci.txt:1: number 1024 is above 1023"},
        {"mouse 0 768\n", "ci.txt:1: number 768 is above 767"},
        {"mouse 5\n", "ci.txt:1: expected mouse <x> <y>"},
        {"click twice\n", "ci.txt:1: unknown button \"twice\" (left, middle or right)"},
        {"expect-pixel 1 2 3\n", "ci.txt:1: number 3 is above 1"},
        {"exit 256\n", "ci.txt:1: number 256 is above 255"},
        {"wait-serial \"\"\n", "ci.txt:1: wait-serial needs a text to wait for"},
        {"wait-serial \"x\" soon\n", "ci.txt:1: bad number \"soon\""},
        {"type \"caf\xC3\xA9\"\n", "ci.txt:1: no key of the US layout types the byte C3"},
        {"screenshot\n", "ci.txt:1: expected screenshot <file.png>"},
        // Unknown keys with the names nearest to them.
        {"key Enter\n", "ci.txt:1: unknown key \"Enter\" (nearest: Return, \"Keypad Enter\")"},
        {"key Escpe\n", "ci.txt:1: unknown key \"Escpe\" (nearest: Escape)"},
        {"keydown ctrl\n", "ci.txt:1: unknown key \"ctrl\" (nearest: \"Left Ctrl\", \"Right Ctrl\")"},
        {"key pgup\n", "ci.txt:1: unknown key \"pgup\" (nearest: PageUp)"},
        // Texts from the script shown on one line, control characters escaped.
        {"\x1B]0;x\x07\n", "ci.txt:1: unknown command \"\\x1B]0;x\\x07\""},
        {"key \"a\\tb\\\\\"\n", "ci.txt:1: unknown key \"a\\tb\\\\\""},
        {"type \"a\\\x1B\"\n", "ci.txt:1: unknown escape \\\\x1B"},
        {"at 1\x07\n", "ci.txt:1: bad number \"1\\x07\""},
        {"click \"le\\nft\"\n", "ci.txt:1: unknown button \"le\\nft\" (left, middle or right)"},
    };
    for (const bad &c : cases) EXPECT_EQ(refusal(c.source), c.error) << c.source;
    // A NUL byte ends neither a name nor its message.
    EXPECT_EQ(refusal("fl\0y\n"s), "ci.txt:1: unknown command \"fl\\x00y\"");
    // Cut at the NUL, this line would read "key a" and be accepted, so the refusal shows that the
    // full length is looked up.
    EXPECT_EQ(refusal("key a\0\n"s), "ci.txt:1: unknown key \"a\\x00\" (nearest: A)");
    EXPECT_EQ(refusal("screenshot \"a\0.png\"\n"s),
              "ci.txt:1: file name \"a\\x00.png\" holds a NUL byte");
    // The script's own name too.
    script_program program;
    std::string error;
    // Calls script_parse directly because refusal() always passes ci.txt as the name. The newline
    // in this name must come out as \n, or the message would take two lines.
    EXPECT_FALSE(script_parse("two\nlines.txt", "fly\n", &program, &error));
    EXPECT_EQ(error, "two\\nlines.txt:1: unknown command \"fly\"");
}

// Every name SDL gives a key that has scan codes, also without its spaces
// and in another case, is that key's name in a script.
TEST(ScriptParse, KeyNamesAreSdlNames) {
    for (int code = SDL_SCANCODE_UNKNOWN; code < SDL_NUM_SCANCODES; code++) {
        auto scancode = static_cast<SDL_Scancode>(code);
        std::string name = SDL_GetScancodeName(scancode);
        // Some names stand for two keys (Return); SDL reads them as the first.
        if (name.empty() || SDL_GetScancodeFromName(name.c_str()) != scancode) continue;
        // Only the count that screen_scan_bytes returns matters here; the bytes themselves are not
        // looked at.
        uint8_t bytes[3];
        uint16_t found = 0;
        bool named = screen_key_named(name.c_str(), &found);
        // A key without scan codes is of no use to a script.
        EXPECT_EQ(named, screen_scan_bytes(scancode, true, bytes) > 0) << name;
        // Keys rightly left without a name stop here, as found is only meaningful after a
        // successful lookup.
        if (!named) continue;
        EXPECT_EQ(found, code) << name;
        // "Left Shift" becomes "leftshift". The cast to unsigned char is needed because tolower is
        // undefined for negative values other than EOF, which a plain char may hold.
        std::string squeezed;
        for (char ch : name)
            if (ch != ' ') squeezed += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(screen_key_named(squeezed.c_str(), &found) && found == code) << squeezed;
    }
}

}  // namespace

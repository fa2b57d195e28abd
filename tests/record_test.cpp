// A recorded session written as a script: what is folded, what is kept,
// and that the script reads back as the runner takes it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "record.h"
#include "script.h"

namespace {

// These helpers fill record_act by position: kind, key, button, x, y, text, time in ms. Fields an
// act does not use stay 0 or "". The order must match the struct in record.h. The scancode is cast
// because braces refuse to narrow an enum variable.
record_act down(SDL_Scancode key, uint32_t ms) { return {SCREEN_ACT_KEY_DOWN, uint16_t(key), 0, 0, 0, "", ms}; }
record_act up(SDL_Scancode key, uint32_t ms) { return {SCREEN_ACT_KEY_UP, uint16_t(key), 0, 0, 0, "", ms}; }
// The position is absolute: move(3, 3, 9) is expected as "mouse 3 3" under "at 9".
record_act move(int32_t x, int32_t y, uint32_t ms) { return {SCREEN_ACT_MOTION, 0, 0, x, y, "", ms}; }
// Buttons carry SDL's numbers, which the script spells as words: 1 is left, 2 middle, 3 right.
record_act press(uint8_t button, uint32_t ms) { return {SCREEN_ACT_BUTTON_DOWN, 0, button, 0, 0, "", ms}; }
record_act release(uint8_t button, uint32_t ms) { return {SCREEN_ACT_BUTTON_UP, 0, button, 0, 0, "", ms}; }
// A whole text in one act, with no key acts behind it. Callers pass literals, so the pointer stays
// valid throughout the test.
record_act pasted(const char *text, uint32_t ms) { return {SCREEN_ACT_TYPE, 0, 0, 0, 0, text, ms}; }

// A key pressed and released at ms and ms + 1.
std::vector<record_act> tap(SDL_Scancode key, uint32_t ms) { return {down(key, ms), up(key, ms + 1)}; }

// Appends the parts as given, without sorting them or shifting their times, so a caller must list
// them in time order.
std::vector<record_act> joined(std::initializer_list<std::vector<record_act>> parts) {
    std::vector<record_act> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

constexpr SDL_Scancode SHIFT = SDL_SCANCODE_LSHIFT;
// Part of each expected text, so any change to the header's wording must be made here too.
constexpr const char *HEADER = "# A session recorded by veltrin --record: replay it with --script (and --deterministic).\n";

// A folded line takes the time of its first act: Shift down at 100 and H at 101 put the whole text
// under "at 100". Dropped moves differ, since the last one keeps its own time: moves at 0, 5 and 9
// leave only "at 9". With taps at 0, 8, 10 and 20, the third starts a new type line, giving "ab"
// at 0 and "cd" at 10.
TEST(ScriptRecord, FoldsWhatAReplayGivesAlikeAndKeepsTheRest) {
    struct record_case {
        const char *name;
        // In time order, as a recording would deliver them.
        std::vector<record_act> acts;
        std::string script;  // after the header
    } cases[] = {
        {"a tap", tap(SDL_SCANCODE_F2, 40), "at 40\nkey F2\n"},
        {"a key held while another is tapped",
         {down(SDL_SCANCODE_LCTRL, 10), down(SDL_SCANCODE_S, 20), up(SDL_SCANCODE_S, 20), up(SDL_SCANCODE_LCTRL, 30)},
         "at 10\nkeydown LeftCtrl\nat 20\nkey S\nat 30\nkeyup LeftCtrl\n"},
        {"typed in pace, Shift let go before the key as xdotool does",
         joined({{down(SHIFT, 100), down(SDL_SCANCODE_H, 101), up(SHIFT, 102), up(SDL_SCANCODE_H, 103)},
                 tap(SDL_SCANCODE_I, 110), tap(SDL_SCANCODE_RETURN, 120), tap(SDL_SCANCODE_SPACE, 130)}),
         "at 100\ntype \"Hi\\n \"\n"},
        {"Shift held over two capitals",
         {down(SHIFT, 5), down(SDL_SCANCODE_O, 6), up(SDL_SCANCODE_O, 7), down(SDL_SCANCODE_K, 20),
          up(SDL_SCANCODE_K, 21), up(SHIFT, 22)},
         "at 5\ntype \"OK\"\n"},
        {"typed faster than type's pace: the rest of the run on its own",
         joined({tap(SDL_SCANCODE_A, 0), tap(SDL_SCANCODE_B, 8), tap(SDL_SCANCODE_C, 10), tap(SDL_SCANCODE_D, 20)}),
         "at 0\ntype \"ab\"\nat 10\ntype \"cd\"\n"},
        {"a long pause ends a run", joined({tap(SDL_SCANCODE_A, 0), tap(SDL_SCANCODE_B, 1500)}),
         "at 0\ntype \"a\"\nat 1500\ntype \"b\"\n"},
        {"Return alone, and keys that type nothing",
         joined({tap(SDL_SCANCODE_RETURN, 3), tap(SDL_SCANCODE_KP_ENTER, 60), tap(SDL_SCANCODE_COMMA, 2000)}),
         "at 3\nkey Return\nat 60\nkey KeypadEnter\nat 2000\ntype \",\"\n"},
        {"key names that are no plain word are quoted",
         joined({tap(SDL_SCANCODE_KP_DIVIDE, 1), {down(SDL_SCANCODE_SLASH, 9)}}),
         "at 1\nkey \"Keypad /\"\nat 9\nkeydown \"/\"\n"},
        {"Shift held over other keys stays pressed",
         joined({{down(SHIFT, 1)}, tap(SDL_SCANCODE_UP, 2), tap(SDL_SCANCODE_A, 30), {up(SHIFT, 40)}}),
         "at 1\nkeydown LeftShift\nat 2\nkey Up\nat 30\nkey A\nat 40\nkeyup LeftShift\n"},
        {"moves: only the last before another act",
         {move(1, 1, 0), move(2, 2, 5), move(3, 3, 9), press(1, 20), release(1, 25), move(4, 4, 30), move(5, 5, 31)},
         "at 9\nmouse 3 3\nat 20\nclick left\nat 31\nmouse 5 5\n"},
        {"a drag keeps every move while the button is held",
         {move(10, 10, 1), press(3, 2), move(11, 12, 3), move(13, 14, 4), release(3, 5), move(20, 20, 6)},
         "at 1\nmouse 10 10\nat 2\nmousedown right\nat 3\nmouse 11 12\nat 4\nmouse 13 14\nat 5\nmouseup right\n"
         "at 6\nmouse 20 20\n"},
        {"a click with a key between", {press(2, 7), down(SDL_SCANCODE_X, 8), up(SDL_SCANCODE_X, 8), release(2, 9)},
         "at 7\nmousedown middle\nat 8\ntype \"x\"\nat 9\nmouseup middle\n"},
        {"pasted text", {pasted("say \"hi\"\\\n", 12)}, "at 12\ntype \"say \\\"hi\\\"\\\\\\n\"\n"},
    };
    for (const record_case &c : cases) {
        SCOPED_TRACE(c.name);
        // With a null end no exit line is written, so the expected scripts stop at their last act.
        std::string script = script_record_text(c.acts, nullptr);
        EXPECT_EQ(script, HEADER + c.script);
        // The runner takes it as it is.
        script_program program;
        std::string error;
        // Checks only that the parser accepts the text, header included; the parsed program is not
        // compared with the acts.
        EXPECT_TRUE(script_parse("rec.txt", script, &program, &error)) << error;
    }
}

// The second argument points to the time the run ended, or is null when the guest ended it.
TEST(ScriptRecord, EndsWithExitAtTheEndUnlessTheGuestEndedTheRun) {
    std::vector<record_act> acts = tap(SDL_SCANCODE_F2, 40);
    uint32_t end = 90;
    // HEADER is a plain pointer, so it needs a std::string before a literal can be added.
    EXPECT_EQ(script_record_text(acts, &end), std::string(HEADER) + "at 40\nkey F2\nat 90\nexit\n");
    // Equal to the tap's start: "at 40" is already in force, so exit follows without another at
    // line. The release at 41 is folded into the key line and its time appears nowhere.
    end = 40;
    EXPECT_EQ(script_record_text(acts, &end), std::string(HEADER) + "at 40\nkey F2\nexit\n");
    // With no acts no time has been written yet, so exit needs its own "at 40".
    EXPECT_EQ(script_record_text({}, &end), std::string(HEADER) + "at 40\nexit\n");
    EXPECT_EQ(script_record_text({}, nullptr), HEADER);
}

}  // namespace

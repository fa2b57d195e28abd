// The script's runner: between two slices it carries out the commands that
// are due, in order, until one has to wait for time, serial output, the
// screen or typing; the input it makes goes into the Screen's queues as
// window events would. At the end of the run it reports an unfinished
// script, saves the picture asked for and writes the report of the checks.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "board.h"
#include "files.h"
#include "runloop.h"
#include "screen.h"
#include "script.h"
#include "screenshot.h"
#include "script_report.h"
#include "typing.h"

namespace {

enum script_step {
    SCRIPT_DONE,  // go on with the next command
    SCRIPT_WAIT,  // try again after the next slice
    SCRIPT_END,   // end the run with the runner's status
};

struct script_runner {
    script_program *program;      // null: no script
    size_t next;                  // index of the command running or about to run
    uint32_t begun_ms;            // when the command at next began
    bool begun;
    size_t seeking;               // index of the first wait-serial whose text serial output has not shown
    std::string serial;           // the end of the serial output since the last match
    bool serial_cut;              // serial lacks the start of that output
    bool matched;                 // a wait-serial has matched
    uint32_t screen_seen;         // the board's screen version when a screen wait last looked
    uint32_t screen_looked_ms;    // and the clock then
    bool failed;                  // an expectation failed and the script went on
    typing_queue typing;
    bool ended;                   // the script ended the run, with status
    int status;
    const char *screenshot_on_exit;
};

script_runner runner;

// Serial output a failed wait-serial shows: about a line's worth.
constexpr size_t SCRIPT_SERIAL_TAIL = 64;
// A screen wait compares after a slice that changed the screen, and not
// more often than this: the comparison then costs little even while the
// guest draws all the time.
constexpr uint32_t SCRIPT_SCREEN_LOOK_MS = 5;

uint32_t script_now() { return board_clock(); }
uint32_t script_elapsed() { return script_now() - runner.begun_ms; }

const std::vector<script_command> &script_commands() { return runner.program->commands; }

void script_report(const script_command &c, const std::string &what) {
    fprintf(stderr, "%s%s\n", script_where(runner.program->path, c.line).c_str(), what.c_str());
}

script_step script_end(int status) {
    runner.status = status;
    return SCRIPT_END;
}

// A failed command ends the run; a failed expectation lets the script go on
// with --keep-going, and the run then ends with status 1.
script_step script_fail(const script_command &c, const std::string &what) {
    script_report(c, what);
    script_report_failed(runner.next, what);
    if (!script_keeps_going() || !script_is_expectation(c.verb)) return script_end(1);
    runner.failed = true;
    return SCRIPT_DONE;
}

// The wait-serial command at or after index, or the end of the commands.
size_t script_next_wait(size_t index) {
    const std::vector<script_command> &commands = script_commands();
    while (index < commands.size() && commands[index].verb != SCRIPT_WAIT_SERIAL) index++;
    return index;
}

// Serial output is matched as it comes, against the first wait-serial not yet
// matched (which may still lie ahead); only what that match or the report of
// its failure can still need is kept: the text's length or a line's worth.
void script_take_serial(uint8_t byte) {
    const std::string &text = script_commands()[runner.seeking].text;
    std::string &serial = runner.serial;
    serial += static_cast<char>(byte);
    if (serial.size() >= text.size() && serial.compare(serial.size() - text.size(), text.size(), text) == 0) {
        serial.clear();
        runner.serial_cut = false;
        runner.matched = true;
        runner.seeking = script_next_wait(runner.seeking + 1);
        if (runner.seeking == script_commands().size()) board_serial_tap = nullptr;
        return;
    }
    size_t keep = std::max(text.size(), SCRIPT_SERIAL_TAIL);
    if (serial.size() >= 2 * keep) {
        serial.erase(0, serial.size() - keep);
        runner.serial_cut = true;
    }
}

// The end of the serial output since the last match, for a wait that failed.
std::string script_serial_tail() {
    const char *since = runner.matched ? "since the last match" : "since the start";
    if (runner.serial.empty()) return std::string("; no serial output ") + since;
    bool cut = runner.serial_cut || runner.serial.size() > SCRIPT_SERIAL_TAIL;
    std::string tail = runner.serial.substr(runner.serial.size() - std::min(runner.serial.size(), SCRIPT_SERIAL_TAIL));
    // A cut tail starts at a line's start where it holds one.
    if (size_t newline = tail.find('\n'); cut && newline + 1 < tail.size()) tail.erase(0, newline + 1);
    return std::string("; serial output ") + since + ": " + (cut ? "..." : "") + script_quoted(tail);
}

// A quit asked for by a scripted key (Ctrl+Q) ends the run as the window's would.
script_step script_key_stroke(uint16_t scancode, bool pressed) {
    return screen_put_key(scancode, pressed) ? SCRIPT_DONE : script_end(0);
}

script_step script_run_at(const script_command &c, bool) {
    uint32_t now = c.relative ? script_elapsed() : script_now();
    return now >= c.number[0] ? SCRIPT_DONE : SCRIPT_WAIT;
}

script_step script_run_wait_serial(const script_command &c, bool) {
    if (runner.seeking > runner.next) return SCRIPT_DONE;
    if (script_elapsed() < c.number[0]) return SCRIPT_WAIT;
    return script_fail(c, "wait-serial " + script_quoted(c.text) + ": not seen within " + std::to_string(c.number[0]) +
                              " ms" + script_serial_tail());
}

script_step script_run_key(const script_command &c, bool) {
    uint16_t scancode = static_cast<uint16_t>(c.number[0]);
    script_step step = script_key_stroke(scancode, true);
    return step == SCRIPT_DONE ? script_key_stroke(scancode, false) : step;
}

script_step script_run_keydown(const script_command &c, bool) {
    return script_key_stroke(static_cast<uint16_t>(c.number[0]), true);
}

script_step script_run_keyup(const script_command &c, bool) {
    return script_key_stroke(static_cast<uint16_t>(c.number[0]), false);
}

// One character when it is due and the guest has read the one before, with
// Shift around it where the US layout needs it; done once the last one is in
// the queues. A guest that reads no key fails the run rather than hang it.
script_step script_run_type(const script_command &c, bool first) {
    uint32_t now = script_now();
    if (first) typing_start(runner.typing, c.text.c_str(), now);
    if (screen_scan_codes_waiting() != 0) {
        if (static_cast<int64_t>(static_cast<int32_t>(now - runner.typing.due_ms)) < int64_t{c.number[0]})
            return SCRIPT_WAIT;
        return script_fail(c, "type: the guest has read no key for " + std::to_string(c.number[0]) + " ms");
    }
    typing_key key;
    if (typing_take(runner.typing, now, &key)) {
        typing_stroke strokes[4];
        int n = typing_strokes(key, strokes);
        for (int i = 0; i < n; i++)
            if (script_key_stroke(strokes[i].scancode, strokes[i].pressed) == SCRIPT_END) return SCRIPT_END;
    }
    return typing_pending(runner.typing) ? SCRIPT_WAIT : SCRIPT_DONE;
}

script_step script_run_mouse(const script_command &c, bool) {
    screen_put_motion(static_cast<int32_t>(c.number[0]), static_cast<int32_t>(c.number[1]));
    return SCRIPT_DONE;
}

// Press and release at once: the board shows the two states to the guest
// 30 ms apart, as it does for a quick click in the window.
script_step script_run_click(const script_command &c, bool) {
    uint8_t button = static_cast<uint8_t>(c.number[0]);
    screen_put_button(button, true);
    screen_put_button(button, false);
    return SCRIPT_DONE;
}

script_step script_run_mousedown(const script_command &c, bool) {
    screen_put_button(static_cast<uint8_t>(c.number[0]), true);
    return SCRIPT_DONE;
}

script_step script_run_mouseup(const script_command &c, bool) {
    screen_put_button(static_cast<uint8_t>(c.number[0]), false);
    return SCRIPT_DONE;
}

script_step script_run_screenshot(const script_command &c, bool) {
    return screenshot_save(c.text.c_str()) ? SCRIPT_DONE : script_fail(c, "cannot write " + script_shown(c.text));
}

script_step script_run_expect_pixel(const script_command &c, bool) {
    int found = screen_pixel_value(static_cast<int32_t>(c.number[0]), static_cast<int32_t>(c.number[1]));
    if (found == static_cast<int>(c.number[2])) return SCRIPT_DONE;
    return script_fail(c, "expect-pixel " + std::to_string(c.number[0]) + " " + std::to_string(c.number[1]) + ": " +
                              "found " + std::to_string(found) + ", expected " + std::to_string(c.number[2]));
}

script_step script_run_exit(const script_command &c, bool) { return script_end(static_cast<int>(c.number[0])); }

// Whether a screen wait compares now: on its first call; otherwise once the
// screen changed since it last compared, not within SCRIPT_SCREEN_LOOK_MS of
// that unless it is the last time (timed out).
bool script_screen_due(bool first, bool last) {
    uint32_t version = board_screen_version();
    if (!first && version == runner.screen_seen) return false;
    if (!first && !last && script_now() - runner.screen_looked_ms < SCRIPT_SCREEN_LOOK_MS) return false;
    runner.screen_seen = version;
    runner.screen_looked_ms = script_now();
    return true;
}

const script_reference &script_reference_of(const script_command &c) { return runner.program->references[c.reference]; }

std::string script_screen_named(const script_command &c) {
    return std::string(c.verb == SCRIPT_WAIT_SCREEN ? "wait-screen " : "expect-screen ") + script_shown(c.text);
}

script_step script_run_expect_screen(const script_command &c, bool) {
    const script_reference &ref = script_reference_of(c);
    if (script_screen_matches(c, ref)) return SCRIPT_DONE;
    return script_fail(c, script_screen_named(c) + ": " + script_screen_mismatch(c, ref));
}

script_step script_run_wait_screen(const script_command &c, bool first) {
    const script_reference &ref = script_reference_of(c);
    bool timed_out = script_elapsed() >= c.number[4];
    if (script_screen_due(first, timed_out) && script_screen_matches(c, ref)) return SCRIPT_DONE;
    if (!timed_out) return SCRIPT_WAIT;
    return script_fail(c, script_screen_named(c) + ": not seen within " + std::to_string(c.number[4]) + " ms; " +
                              script_screen_mismatch(c, ref));
}

// One pixel costs less to read than to decide whether to read it.
script_step script_run_wait_pixel(const script_command &c, bool) {
    int found = screen_pixel_value(static_cast<int32_t>(c.number[0]), static_cast<int32_t>(c.number[1]));
    if (found == static_cast<int>(c.number[2])) return SCRIPT_DONE;
    if (script_elapsed() < c.number[4]) return SCRIPT_WAIT;
    return script_fail(c, "wait-pixel " + std::to_string(c.number[0]) + " " + std::to_string(c.number[1]) + " " +
                              std::to_string(c.number[2]) + ": not seen within " + std::to_string(c.number[4]) +
                              " ms; found " + std::to_string(found));
}

// Names the checks that follow in the report; nothing to do in the run.
script_step script_run_check(const script_command &, bool) { return SCRIPT_DONE; }

// Indexed by script_verb; `first` is set on the command's first call.
using script_action = script_step (*)(const script_command &c, bool first);
constexpr script_action SCRIPT_ACTIONS[] = {
    script_run_at,           script_run_wait_serial, script_run_key,          script_run_keydown,
    script_run_keyup,        script_run_type,        script_run_mouse,        script_run_click,
    script_run_mousedown,    script_run_mouseup,     script_run_screenshot,   script_run_expect_pixel,
    script_run_exit,         script_run_expect_screen, script_run_wait_screen, script_run_wait_pixel,
    script_run_check,
};
static_assert(std::size(SCRIPT_ACTIONS) == SCRIPT_VERB_COUNT);

int script_after_slice() {
    const std::vector<script_command> &commands = script_commands();
    for (; runner.next < commands.size(); runner.next++, runner.begun = false) {
        const script_command &c = commands[runner.next];
        bool first = !runner.begun;
        if (first) {
            runner.begun = true;
            runner.begun_ms = script_now();
            script_report_started(runner.next);
        }
        script_step step = SCRIPT_ACTIONS[c.verb](c, first);
        if (step == SCRIPT_WAIT) return -1;
        script_report_passed(runner.next);
        if (step == SCRIPT_END) {
            runner.ended = true;
            return runner.status;
        }
    }
    // Done: the rest of the run goes without the runner.
    runloop_extras.after_slice = nullptr;
    return -1;
}

int script_at_end(int status) {
    if (runner.program && !runner.ended && runner.next < script_commands().size()) {
        const char *what = "the run ended before this command was done";
        script_report(script_commands()[runner.next], what);
        script_report_failed(runner.next, what);
        status = 1;
    }
    if (runner.failed && status == 0) status = 1;
    if (runner.screenshot_on_exit && !screenshot_save(runner.screenshot_on_exit)) {
        fprintf(stderr, "cannot write %s\n", files_shown(runner.screenshot_on_exit).c_str());
        status = 1;
    }
    return script_report_finish(status) ? status : 1;
}

}  // namespace

void script_install(script_program *program, const char *screenshot_on_exit) {
    runner = {};
    runner.program = program;
    runner.screenshot_on_exit = screenshot_on_exit;
    if (program || screenshot_on_exit) runloop_extras.at_end = script_at_end;
    if (!program) return;
    script_report_begin(*program);
    runloop_extras.after_slice = script_after_slice;
    runner.seeking = script_next_wait(0);
    if (runner.seeking < program->commands.size()) board_serial_tap = script_take_serial;
}

size_t script_serial_held() { return runner.serial.size(); }

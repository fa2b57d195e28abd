#include "record.h"

#include <cctype>
#include <cstdio>

#include "board.h"
#include "files.h"
#include "script.h"
#include "typing.h"

namespace {

const char *const RECORD_BUTTONS[] = {nullptr, "left", "middle", "right"};

struct record_writer {
    std::string script;
    bool timed = false;  // an `at` has been written, for at_ms
    uint32_t at_ms = 0;
    int buttons_held = 0;
    bool shift_held = false;  // Left Shift, pressed by a `keydown`
    int keys_held = 0;        // other keys pressed by a `keydown`: Ctrl with a letter is no typing
};

void record_line(record_writer &w, uint32_t ms, const std::string &line) {
    if (!w.timed || ms > w.at_ms) w.script += "at " + std::to_string(ms) + "\n";
    w.timed = true;
    w.at_ms = std::max(w.at_ms, ms);
    w.script += line + "\n";
}

// A key's name as a script word: letters and digits without the spaces,
// anything else quoted.
std::string record_key_word(uint16_t scancode) {
    std::string name = screen_key_name(scancode), word;
    bool plain = true;
    for (char c : name) {
        if (c != ' ') word += c;
        plain &= c == ' ' || std::isalnum(static_cast<unsigned char>(c));
    }
    return plain ? word : script_quoted(name);
}

bool record_pair(const std::vector<record_act> &acts, size_t i, screen_act_kind first, screen_act_kind second) {
    return i + 1 < acts.size() && acts[i].kind == first && acts[i + 1].kind == second &&
           acts[i + 1].scancode == acts[i].scancode && acts[i + 1].button == acts[i].button;
}

bool record_is_shift(const record_act &a, screen_act_kind kind) { return a.kind == kind && a.scancode == TYPING_SHIFT; }

// The index past the Shift presses and releases from acts[i] on, each
// switching *shift.
size_t record_skip_shift(const std::vector<record_act> &acts, size_t i, bool *shift) {
    for (; i < acts.size() && record_is_shift(acts[i], *shift ? SCREEN_ACT_KEY_UP : SCREEN_ACT_KEY_DOWN); i++)
        *shift = !*shift;
    return i;
}

// Whether a character pressed at ms, after one pressed at last_ms, belongs
// to the same typed run: type's pace must keep up with it, so that a replay
// never falls behind the session (later commands would then come early,
// a click before the keys typed ahead of it), and no long pause lies between.
bool record_typed_in_pace(uint32_t last_ms, uint32_t ms) {
    return ms - last_ms >= TYPING_PACE_MS && ms - last_ms <= RECORD_TYPING_GAP_MS;
}

// The end of the typed run that starts at acts[i] (i when there is none)
// and its text: keys that type a character, in pace, each pressed and
// released with nothing but Shift between (a typist, or xdotool, may let
// Shift go before the key), ending with Shift up and holding a printable
// character (Return alone stays a key).
size_t record_typed_run(const std::vector<record_act> &acts, size_t i, std::string *text) {
    size_t end = i;
    bool shift = false, printable = false;
    std::string typed;
    uint32_t last_ms = 0;
    for (size_t j = i; j < acts.size();) {
        const record_act &a = acts[j];
        char c;
        if (record_is_shift(a, shift ? SCREEN_ACT_KEY_UP : SCREEN_ACT_KEY_DOWN)) {
            shift = !shift;
            j++;
        } else {
            bool shift_at_up = shift;
            size_t up = record_skip_shift(acts, j + 1, &shift_at_up);
            if ((!typed.empty() && !record_typed_in_pace(last_ms, a.ms)) || a.kind != SCREEN_ACT_KEY_DOWN ||
                !typing_char_for_key({a.scancode, shift}, &c) || up == acts.size() ||
                acts[up].kind != SCREEN_ACT_KEY_UP || acts[up].scancode != a.scancode)
                break;
            typed += c;
            printable |= c >= ' ' && c <= '~';
            last_ms = a.ms;
            shift = shift_at_up;
            j = up + 1;
        }
        if (!shift && printable) {
            end = j;
            *text = typed;
        }
    }
    return end;
}

// A move is kept where the guest may act on it: the last of a row of moves,
// or any while a button is held.
bool record_move_needed(const record_writer &w, const std::vector<record_act> &acts, size_t i) {
    return w.buttons_held > 0 || i + 1 == acts.size() || acts[i + 1].kind != SCREEN_ACT_MOTION;
}

// Writes the command (or commands) of the act at i; returns the index of
// the next act.
size_t record_write_act(record_writer &w, const std::vector<record_act> &acts, size_t i) {
    const record_act &a = acts[i];
    std::string typed;
    if (!w.shift_held && w.keys_held == 0) {
        if (size_t end = record_typed_run(acts, i, &typed); end > i) {
            record_line(w, a.ms, "type " + script_quoted(typed));
            return end;
        }
    }
    switch (a.kind) {
    case SCREEN_ACT_KEY_DOWN:
        if (record_pair(acts, i, SCREEN_ACT_KEY_DOWN, SCREEN_ACT_KEY_UP)) {
            record_line(w, a.ms, "key " + record_key_word(a.scancode));
            return i + 2;
        }
        if (a.scancode == TYPING_SHIFT)
            w.shift_held = true;
        else
            w.keys_held++;
        record_line(w, a.ms, "keydown " + record_key_word(a.scancode));
        return i + 1;
    case SCREEN_ACT_KEY_UP:
        if (a.scancode == TYPING_SHIFT)
            w.shift_held = false;
        else
            w.keys_held = std::max(w.keys_held - 1, 0);
        record_line(w, a.ms, "keyup " + record_key_word(a.scancode));
        return i + 1;
    case SCREEN_ACT_MOTION:
        if (record_move_needed(w, acts, i))
            record_line(w, a.ms, "mouse " + std::to_string(a.x) + " " + std::to_string(a.y));
        return i + 1;
    case SCREEN_ACT_BUTTON_DOWN:
        if (record_pair(acts, i, SCREEN_ACT_BUTTON_DOWN, SCREEN_ACT_BUTTON_UP)) {
            record_line(w, a.ms, std::string("click ") + RECORD_BUTTONS[a.button]);
            return i + 2;
        }
        w.buttons_held++;
        record_line(w, a.ms, std::string("mousedown ") + RECORD_BUTTONS[a.button]);
        return i + 1;
    case SCREEN_ACT_BUTTON_UP:
        w.buttons_held = std::max(w.buttons_held - 1, 0);
        record_line(w, a.ms, std::string("mouseup ") + RECORD_BUTTONS[a.button]);
        return i + 1;
    case SCREEN_ACT_TYPE:
        if (!a.text.empty()) record_line(w, a.ms, "type " + script_quoted(a.text));
        return i + 1;
    }
    return i + 1;
}

struct script_recorder {
    const char *path;
    FILE *file;
    files_output output;
    std::vector<record_act> acts;
};

script_recorder recorder;

void script_record_failed(const char *path) { fprintf(stderr, "--record: cannot write %s\n", files_shown(path).c_str()); }

// Pasted characters without a key are left out, as typing skips them.
std::string record_typeable(const char *text) {
    std::string kept;
    typing_key key;
    for (const char *c = text; c && *c; c++)
        if (typing_key_for_char(*c, &key)) kept += *c;
    return kept;
}

void record_observe(const screen_act &act) {
    recorder.acts.push_back({act.kind, act.scancode, act.button, act.x, act.y, record_typeable(act.text), board_clock()});
}

}  // namespace

std::string script_record_text(const std::vector<record_act> &acts, const uint32_t *end_ms) {
    record_writer w;
    w.script = "# A session recorded by veltrin --record: replay it with --script (and --deterministic).\n";
    for (size_t i = 0; i < acts.size();) i = record_write_act(w, acts, i);
    if (end_ms) record_line(w, *end_ms, "exit");
    return w.script;
}

bool script_record_open(const char *path) {
    recorder.file = files_open_output(path, &recorder.output);
    if (!recorder.file) {
        script_record_failed(path);
        return false;
    }
    recorder.path = path;
    screen_observe_window(record_observe);
    return true;
}

bool script_record_finish(uint32_t end_ms, bool guest_ended) {
    if (!recorder.file) return true;
    screen_observe_window(nullptr);
    std::string text = script_record_text(recorder.acts, guest_ended ? nullptr : &end_ms);
    bool written = fwrite(text.data(), 1, text.size(), recorder.file) == text.size();
    bool closed = files_close_output(recorder.file, recorder.output, written);
    recorder.file = nullptr;
    if (!closed) script_record_failed(recorder.path);
    return closed;
}

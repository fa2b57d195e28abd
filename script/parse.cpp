// The script's text: one command a line, words and quoted strings separated
// by blanks; blank lines and everything from a word that starts with '#' are
// ignored.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "board.h"
#include "files.h"
#include "screen.h"
#include "script.h"
#include "typing.h"

namespace {

// An exit status keeps 8 bits, so 256 would reach the parent process as 0.
constexpr uint32_t SCRIPT_EXIT_MAX = 255;

// The text is stored with its escapes resolved. The quoted flag keeps what the text alone cannot
// tell: a quoted word does not name a command, and "" is still an argument, though an empty one.
struct script_token {
    std::string text;
    bool quoted;
};

using script_args = std::vector<script_token>;

// A string's escapes: \" \\ \n \t.
bool script_escape(char c, char *out) {
    switch (c) {
    case '"': *out = '"'; return true;
    case '\\': *out = '\\'; return true;
    case 'n': *out = '\n'; return true;
    case 't': *out = '\t'; return true;
    default: return false;
    }
}

// The carriage return counts as a blank so that lines ending in CR LF leave no stray character on
// their last word.
bool script_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads the string that starts after the quote at line[i]; i ends past the
// closing quote.
bool script_string(const std::string &line, size_t &i, std::string &text, std::string &what) {
    // The first i++ steps over the opening quote. Characters are appended to text as they are met,
    // so after a failure text holds the part read so far.
    for (i++; i < line.size(); i++) {
        char c = line[i];
        if (c == '"') {
            i++;
            return true;
        }
        // A backslash that ends the line has nothing to escape; it is taken as itself and the loop
        // then runs out into the unterminated error.
        if (c == '\\' && i + 1 < line.size()) {
            char e;
            if (!script_escape(line[++i], &e)) {
                what = "unknown escape \\" + script_shown(std::string(1, line[i]));
                return false;
            }
            c = e;
        }
        text += c;
    }
    what = "unterminated string";
    return false;
}

// Appends the line's tokens and stops at the end or at a '#' that begins a token. Inside an
// unquoted word '#' and '"' are ordinary characters, so a#b is one word.
bool script_split(const std::string &line, script_args &tokens, std::string &what) {
    size_t i = 0;
    for (;;) {
        while (i < line.size() && script_is_blank(line[i])) i++;
        if (i == line.size() || line[i] == '#') return true;
        script_token t = {"", line[i] == '"'};
        if (t.quoted) {
            if (!script_string(line, i, t.text, what)) return false;
            // Without this check "a"b would quietly become two arguments.
            if (i < line.size() && !script_is_blank(line[i])) {
                what = "a blank must follow a string";
                return false;
            }
        } else {
            while (i < line.size() && !script_is_blank(line[i])) t.text += line[i++];
        }
        tokens.push_back(t);
    }
}

// A decimal number from 0 to max.
bool script_number(const std::string &text, uint32_t max, uint32_t *value, std::string &what) {
    // strtoull alone would accept a sign, leading blanks or trailing text, and would turn -1 into
    // a huge value; requiring digits throughout rules these out.
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    unsigned long long v = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    if (!digits || errno == ERANGE) {
        what = "bad number " + script_quoted(text);
        return false;
    }
    // The comparison is made in the wide type before narrowing; 4294967296 would otherwise be cut
    // to 0 and pass.
    if (v > max) {
        what = "number " + script_shown(text) + " is above " + std::to_string(max);
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// "+250" gives a relative time of 250 and "250" an absolute one. A lone "+" leaves an empty text,
// which script_number rejects.
bool script_at(const script_args &args, script_command &c, std::string &what) {
    std::string ms = args[0].text;
    c.relative = !ms.empty() && ms[0] == '+';
    return script_number(c.relative ? ms.substr(1) : ms, UINT32_MAX, &c.number[0], what);
}

bool script_wait_serial(const script_args &args, script_command &c, std::string &what) {
    c.text = args[0].text;
    // The default goes in first and a second argument overwrites it; the same slot holds the
    // timeout either way.
    c.number[0] = SCRIPT_WAIT_SERIAL_MS;
    if (c.text.empty()) {
        what = "wait-serial needs a text to wait for";
        return false;
    }
    return args.size() < 2 || script_number(args[1].text, UINT32_MAX, &c.number[0], what);
}

// Key names without case and spaces, as screen_key_named compares them.
std::string script_key_folded(const std::string &name) {
    std::string folded;
    for (char ch : name)
        if (ch != ' ') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return folded;
}

// Levenshtein distance between two short texts.
size_t script_distance(const std::string &a, const std::string &b) {
    // One row of the distance table is enough: before pass i, row[j] is the distance between the
    // first i - 1 letters of a and the first j of b. It starts as the cost of inserting j letters.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t above = row[j];
            // The three choices are deleting a letter of a, inserting one of b, or replacing,
            // which costs nothing when the letters are equal. diagonal carries the value that the
            // previous column overwrote.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Other programs' names for keys that SDL names otherwise (folded).
constexpr struct {
    const char *other;
    const char *sdl;
} SCRIPT_KEY_SYNONYMS[] = {
    {"enter", "Return"},       {"control", "Left Ctrl"}, {"super", "Left GUI"}, {"win", "Left GUI"},
    {"pgup", "PageUp"},        {"pgdn", "PageDown"},     {"spacebar", "Space"}, {"backslash", "\\"},
};
constexpr size_t SCRIPT_KEY_HINTS_MAX = 4;

// A key name as a script writes it: quoted where it holds a blank or could
// start a comment.
std::string script_key_written(const char *name) {
    std::string n = name;
    return n.find_first_of(" #\"") == std::string::npos ? n : script_quoted(n);
}

// Whether a key's SDL name is near the name asked for: the same key by
// another program's name, a name that holds it, or a slip of a letter or two.
bool script_key_near(const std::string &asked, const char *name) {
    std::string folded = script_key_folded(name);
    // Holding the asked text counts from three letters on, so "shift" finds "Left Shift"; a single
    // letter would match far too many names.
    if (asked.size() >= 3 && folded.find(asked) != std::string::npos) return true;
    // Up to five letters allow one edit, six to eight allow two. "retrun" is two edits from
    // "return" and 6 / 3 = 2, so it is still near.
    return script_distance(asked, folded) <= std::max<size_t>(1, asked.size() / 3);
}

// The names nearest to an unknown one, as a hint: " (nearest: Return, ...)",
// or empty when none is near.
std::string script_key_hint(const std::string &name) {
    std::string asked = script_key_folded(name);
    std::vector<std::string> near;
    for (const auto &synonym : SCRIPT_KEY_SYNONYMS)
        if (asked == synonym.other) near.push_back(script_key_written(synonym.sdl));
    // The walk over the key names ends at the null that screen_key_name_at gives past the last
    // one. A synonym's key is already in the list and so stays in front.
    for (size_t i = 0; const char *key = screen_key_name_at(i); i++) {
        std::string written = script_key_written(key);
        // The size test comes first, so the distance is no longer computed once the list is full.
        // The search in near keeps the synonym's key from being listed twice.
        if (near.size() < SCRIPT_KEY_HINTS_MAX && script_key_near(asked, key) &&
            std::find(near.begin(), near.end(), written) == near.end())
            near.push_back(written);
    }
    if (near.empty()) return "";
    std::string hint = " (nearest: ";
    for (size_t i = 0; i < near.size(); i++) hint += (i ? ", " : "") + near[i];
    return hint + ")";
}

bool script_key(const script_args &args, script_command &c, std::string &what) {
    uint16_t scancode;
    const std::string &name = args[0].text;
    // A C string ends at its first NUL, so without this test a name with a NUL inside could match
    // the shorter key before it.
    if (name.find('\0') != std::string::npos || !screen_key_named(name.c_str(), &scancode)) {
        what = "unknown key " + script_quoted(name) + script_key_hint(name);
        return false;
    }
    c.number[0] = scancode;
    return true;
}

// Checks every character while parsing, so an untypable one is reported with its line before the
// script starts. The key found is dropped; the command keeps the text itself.
bool script_type(const script_args &args, script_command &c, std::string &what) {
    c.number[0] = SCRIPT_TYPE_WAIT_MS;
    if (args.size() > 1 && !script_number(args[1].text, UINT32_MAX, &c.number[0], what)) return false;
    for (char ch : args[0].text) {
        typing_key key;
        if (typing_key_for_char(ch, &key)) continue;
        char hex[8];
        // The cast keeps a byte from 80 up from being sign-extended where char is signed: C3 would
        // print as FFFFFFC3 and be cut by the buffer.
        snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(ch));
        what = std::string("no key of the US layout types the byte ") + hex;
        return false;
    }
    c.text = args[0].text;
    return true;
}

// A point of the screen, counted from the top-left.
bool script_point(const script_args &args, script_command &c, std::string &what) {
    return script_number(args[0].text, FB_WIDTH - 1, &c.number[0], what) &&
           script_number(args[1].text, FB_ROWS - 1, &c.number[1], what);
}

// Shared by click, mousedown and mouseup. No argument means left, but an explicit "" is an
// argument and is refused as unknown.
bool script_click(const script_args &args, script_command &c, std::string &what) {
    static const struct {
        const char *name;
        uint8_t number;
    } BUTTONS[] = {{"left", mouse_button_left}, {"middle", mouse_button_middle}, {"right", mouse_button_right}};
    std::string name = args.empty() ? "left" : args[0].text;
    for (const auto &button : BUTTONS)
        if (name == button.name) {
            c.number[0] = button.number;
            return true;
        }
    what = "unknown button " + script_quoted(name) + " (left, middle or right)";
    return false;
}

// A file named in the script; a NUL byte would end the name early.
bool script_file_name(const std::string &name, std::string &what) {
    if (name.find('\0') == std::string::npos) return true;
    what = "file name " + script_quoted(name) + " holds a NUL byte";
    return false;
}

bool script_screenshot(const script_args &args, script_command &c, std::string &what) {
    c.text = args[0].text;
    return script_file_name(c.text, what);
}

// The colour goes to number[2], after the x and y that script_point stores; 0 and 1 are the
// accepted values.
bool script_expect_pixel(const script_args &args, script_command &c, std::string &what) {
    return script_point(args, c, what) && script_number(args[2].text, 1, &c.number[2], what);
}

bool script_exit(const script_args &args, script_command &c, std::string &what) {
    return args.empty() || script_number(args[0].text, SCRIPT_EXIT_MAX, &c.number[0], what);
}

// A region of the screen from args[at]: x, y, width and height, within the screen.
bool script_region(const script_args &args, size_t at, script_command &c, std::string &what) {
    for (size_t i = 0; i < 4; i++)
        if (!script_number(args[at + i].text, UINT32_MAX, &c.number[i], what)) return false;
    // The sums need 64 bits: in 32 bits x = 4294967295 with width 2 would wrap to 1 and pass as
    // inside the screen.
    uint64_t right = uint64_t{c.number[0]} + c.number[2], bottom = uint64_t{c.number[1]} + c.number[3];
    if (c.number[2] == 0 || c.number[3] == 0 || right > FB_WIDTH || bottom > uint64_t{FB_ROWS}) {
        what = "region " + std::to_string(c.number[0]) + " " + std::to_string(c.number[1]) + " " +
               std::to_string(c.number[2]) + " " + std::to_string(c.number[3]) + " is not within the " +
               std::to_string(FB_WIDTH) + " x " + std::to_string(FB_ROWS) + " screen";
        return false;
    }
    return true;
}

// "<png> [<x> <y> <w> <h>]", and after it a timeout where with_timeout says so.
bool script_screen_check(const script_args &args, script_command &c, std::string &what, bool with_timeout) {
    c.text = args[0].text;
    // The whole screen is the default size; script_region overwrites it when four numbers are
    // given.
    c.number[2] = FB_WIDTH;
    c.number[3] = FB_ROWS;
    c.number[4] = SCRIPT_WAIT_SCREEN_MS;
    size_t rest = args.size() - 1;
    // After the file name come 0 or 4 region numbers and perhaps a timeout, so a remainder of 1
    // marks the timeout. With one number rest is 1 and it is the timeout, with five the last one
    // is; two or three fit neither form and are refused below.
    bool timed = with_timeout && rest % 4 == 1;
    if (rest - timed != 0 && rest - timed != 4) {
        what = with_timeout ? "expected wait-screen <png> [<x> <y> <w> <h>] [<ms>]"
                            : "expected expect-screen <png> [<x> <y> <w> <h>]";
        return false;
    }
    if (!script_file_name(c.text, what)) return false;
    if (rest - timed == 4 && !script_region(args, 1, c, what)) return false;
    return !timed || script_number(args.back().text, UINT32_MAX, &c.number[4], what);
}

bool script_expect_screen(const script_args &args, script_command &c, std::string &what) {
    return script_screen_check(args, c, what, false);
}

bool script_wait_screen(const script_args &args, script_command &c, std::string &what) {
    return script_screen_check(args, c, what, true);
}

bool script_wait_pixel(const script_args &args, script_command &c, std::string &what) {
    // The timeout sits in number[4], as for wait-screen, because the point and its colour take
    // slots 0 to 2.
    c.number[4] = SCRIPT_WAIT_SCREEN_MS;
    return script_expect_pixel(args, c, what) &&
           (args.size() < 4 || script_number(args[3].text, UINT32_MAX, &c.number[4], what));
}

bool script_check(const script_args &args, script_command &c, std::string &what) {
    c.text = args[0].text;
    if (!c.text.empty()) return true;
    what = "check needs a name";
    return false;
}

// What a command is to a report: an action, or a check that waits for
// something or expects it at once.
enum script_role : uint8_t { SCRIPT_ACTION, SCRIPT_WAITS, SCRIPT_EXPECTS };

// The argument counts leave out the command's own name. script_parse_line checks them before it
// calls parse, which is why the parse functions index args up to min_args without testing the
// size.
struct script_syntax {
    const char *name;
    size_t min_args;
    size_t max_args;
    const char *usage;
    bool (*parse)(const script_args &args, script_command &c, std::string &what);
    script_role role;
};

// Indexed by script_verb.
constexpr script_syntax SCRIPT_SYNTAX[] = {
    {"at", 1, 1, "at <ms> | at +<ms>", script_at, SCRIPT_ACTION},
    {"wait-serial", 1, 2, "wait-serial \"<text>\" [<timeout ms>]", script_wait_serial, SCRIPT_WAITS},
    {"key", 1, 1, "key <name>", script_key, SCRIPT_ACTION},
    {"keydown", 1, 1, "keydown <name>", script_key, SCRIPT_ACTION},
    {"keyup", 1, 1, "keyup <name>", script_key, SCRIPT_ACTION},
    {"type", 1, 2, "type \"<text>\" [<timeout ms>]", script_type, SCRIPT_ACTION},
    {"mouse", 2, 2, "mouse <x> <y>", script_point, SCRIPT_ACTION},
    {"click", 0, 1, "click [left|middle|right]", script_click, SCRIPT_ACTION},
    {"mousedown", 0, 1, "mousedown [left|middle|right]", script_click, SCRIPT_ACTION},
    {"mouseup", 0, 1, "mouseup [left|middle|right]", script_click, SCRIPT_ACTION},
    {"screenshot", 1, 1, "screenshot <file.png>", script_screenshot, SCRIPT_ACTION},
    {"expect-pixel", 3, 3, "expect-pixel <x> <y> <0|1>", script_expect_pixel, SCRIPT_EXPECTS},
    {"exit", 0, 1, "exit [<status>]", script_exit, SCRIPT_ACTION},
    {"expect-screen", 1, 5, "expect-screen <png> [<x> <y> <w> <h>]", script_expect_screen, SCRIPT_EXPECTS},
    {"wait-screen", 1, 6, "wait-screen <png> [<x> <y> <w> <h>] [<ms>]", script_wait_screen, SCRIPT_WAITS},
    {"wait-pixel", 3, 4, "wait-pixel <x> <y> <0|1> [<ms>]", script_wait_pixel, SCRIPT_WAITS},
    {"check", 1, 1, "check \"<name>\"", script_check, SCRIPT_ACTION},
};
// This catches a missing or surplus row but not two rows exchanged; a new verb needs its row at
// the same position as in the enum.
static_assert(std::size(SCRIPT_SYNTAX) == SCRIPT_VERB_COUNT);

// The line as a report names it: without its leading and trailing blanks and
// its comment.
std::string script_source(const std::string &line) {
    std::string source = line;
    for (size_t i = 0; i < source.size(); i++) {
        if (source[i] == '"') {
            std::string text, what;
            // Strings are skipped whole so that a '#' inside one is not taken for a comment: type
            // "a#b" # note becomes type "a#b".
            if (!script_string(source, i, text, what)) break;
            // script_string leaves i just past the closing quote and the loop adds one more, so
            // stepping back keeps the next character from being missed.
            i--;
        } else if (source[i] == '#' && (i == 0 || script_is_blank(source[i - 1]))) {
            source.erase(i);
        }
    }
    size_t first = source.find_first_not_of(" \t\r"), last = source.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : source.substr(first, last - first + 1);
}

// One line; false with what is wrong with it. An empty line leaves no command.
bool script_parse_line(const std::string &line, int number, std::vector<script_command> &commands,
                       std::string &what) {
    script_args tokens;
    if (!script_split(line, tokens, what)) return false;
    if (tokens.empty()) return true;
    const std::string &name = tokens[0].text;
    for (size_t v = 0; v < SCRIPT_VERB_COUNT; v++) {
        const script_syntax &syntax = SCRIPT_SYNTAX[v];
        // The quoted test makes "at" 5 an unknown command, although the text equals a command's
        // name.
        if (tokens[0].quoted || name != syntax.name) continue;
        script_args args(tokens.begin() + 1, tokens.end());
        if (args.size() < syntax.min_args || args.size() > syntax.max_args) {
            what = std::string("expected ") + syntax.usage;
            return false;
        }
        // The command is built in a local and appended after its parser succeeds, so a faulty line
        // adds nothing to the program.
        script_command c;
        // The row index is the verb itself, which holds because the table follows the order of
        // script_verb.
        c.verb = static_cast<script_verb>(v);
        c.line = number;
        c.source = script_source(line);
        if (!syntax.parse(args, c, what)) return false;
        commands.push_back(c);
        return true;
    }
    what = "unknown command " + script_quoted(name);
    return false;
}

// The whole file, also from a pipe; false when it cannot be read.
bool script_read_file(const char *path, std::string &source) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) source.append(buffer, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before the file is closed.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

}  // namespace

// The verb indexes the table directly, so it must be a real one, below SCRIPT_VERB_COUNT.
bool script_is_check(script_verb verb) { return SCRIPT_SYNTAX[verb].role != SCRIPT_ACTION; }
bool script_is_expectation(script_verb verb) { return SCRIPT_SYNTAX[verb].role == SCRIPT_EXPECTS; }

std::string script_shown(const std::string &text) {
    std::string shown;
    for (char ch : text) {
        const char one[2] = {ch, 0};
        // Each byte goes to files_shown as a string of its own. NUL is written out here, since as
        // a C string it would be empty and vanish from the message.
        shown += ch ? files_shown(one) : "\\x00";
    }
    return shown;
}

std::string script_quoted(const std::string &text) {
    std::string quoted = "\"";
    // The inner quote gets a backslash so that the end of the quoted text stays visible; other
    // bytes go through script_shown.
    for (char ch : text) quoted += ch == '"' ? "\\\"" : script_shown(std::string(1, ch));
    return quoted + "\"";
}

std::string script_where(const std::string &path, int line) {
    return files_shown(path.c_str()) + ":" + std::to_string(line) + ": ";
}

// Stops at the first bad line and sets error to its place and reason; program then still holds the
// commands of the lines before it. Commands of an earlier parse are cleared first, so a program
// object can be reused.
bool script_parse(const std::string &path, const std::string &source, script_program *program, std::string *error) {
    program->path = path;
    program->commands.clear();
    std::istringstream in(source);
    std::string line, what;
    // Blank and comment lines add no command but are counted, so the number matches the line shown
    // in an editor.
    for (int number = 1; std::getline(in, line); number++) {
        if (!script_parse_line(line, number, program->commands, what)) {
            *error = script_where(path, number) + what;
            return false;
        }
    }
    return true;
}

bool script_load(const char *path, script_program *program) {
    std::string source;
    if (!script_read_file(path, source)) {
        fprintf(stderr, "cannot read script %s\n", files_shown(path).c_str());
        return false;
    }
    std::string error;
    if (!script_parse(path, source, program, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    // References are loaded last, once the whole text has parsed, and their result becomes that of
    // the load.
    return script_load_references(program);
}

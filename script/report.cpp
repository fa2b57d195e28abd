// The report as JUnit XML: one <testsuite> for the script, its exit status
// as a property, a <testcase> per check with its host time, and <failure>
// or <skipped> where it did not pass.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "files.h"
#include "screen.h"
#include "script_report.h"

namespace {

// A case starts as not reached, turns to running when its command is first called, and ends as
// passed or failed.
enum script_outcome : uint8_t { SCRIPT_NOT_REACHED, SCRIPT_RUNNING, SCRIPT_PASSED, SCRIPT_FAILED };

struct script_case {
    std::string name;
    script_outcome outcome = SCRIPT_NOT_REACHED;
    std::string message;
    uint64_t begun_ns = 0;
    uint64_t ended_ns = 0;
};

// One report per process, filled in stages: the options set path, file and keep_going,
// script_report_begin sets the program and cases, the runner then updates outcomes by command
// index, and script_report_finish writes it all out.
struct script_report_state {
    const char *path = nullptr;
    FILE *file = nullptr;
    files_output output;
    // Borrowed, not copied: the program must outlive script_report_finish, which reads its path.
    const script_program *program = nullptr;
    std::vector<script_case> cases;
    // An index into cases, or SCRIPT_NO_CASE for a command that is no check: if only the third of
    // three commands is one, this holds none, none, 0.
    std::vector<size_t> case_of;  // by command index
    uint64_t begun_ns = 0;
    bool keep_going = false;
};

script_report_state report;

constexpr size_t SCRIPT_NO_CASE = SIZE_MAX;

// Text for an XML attribute or element: control characters shown as
// messages show them (XML cannot hold most of them), and the characters XML
// reserves as entities.
std::string script_xml(const std::string &text) {
    std::string xml;
    for (char ch : text) {
        switch (ch) {
        case '&': xml += "&amp;"; break;
        case '<': xml += "&lt;"; break;
        case '>': xml += "&gt;"; break;
        case '"': xml += "&quot;"; break;
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, count as below 0x20 and be shown as a control character.
        default: xml += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F ? script_shown(std::string(1, ch)) : std::string(1, ch);
        }
    }
    return xml;
}

// Seconds rounded to the millisecond: 1234567890 ns gives "1.235".
std::string script_seconds(uint64_t ns) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", double(ns) / 1e9);
    return text;
}

// Null for a command without a case, and for any index before script_report_begin has filled
// case_of, so the runner can report every command without asking whether it is a check.
script_case *script_case_of(size_t index) {
    if (index >= report.case_of.size() || report.case_of[index] == SCRIPT_NO_CASE) return nullptr;
    return &report.cases[report.case_of[index]];
}

// A case that was never reached has both times at 0 and so shows 0.000.
void script_write_case(FILE *f, const script_case &c, const std::string &suite) {
    fprintf(f, "    <testcase classname=\"%s\" name=\"%s\" time=\"%s\"", script_xml(suite).c_str(),
            script_xml(c.name).c_str(), script_seconds(c.ended_ns - c.begun_ns).c_str());
    if (c.outcome == SCRIPT_PASSED) {
        fputs("/>\n", f);
        return;
    }
    fputs(">\n", f);
    if (c.outcome == SCRIPT_FAILED)
        fprintf(f, "      <failure message=\"%s\">%s</failure>\n", script_xml(c.message).c_str(),
                script_xml(c.message).c_str());
    else
        fputs("      <skipped message=\"not reached\"/>\n", f);
    fputs("    </testcase>\n", f);
}

// A run that ends before its report is written (start-up failed after the
// file was opened) leaves no empty report: a file it made is removed.
void script_report_abandon() {
    // Runs at exit even after a normal finish; script_report_finish has then cleared the file, so
    // nothing is closed twice.
    if (!report.file) return;
    files_close_output(report.file, report.output, false);
    report.file = nullptr;
}

}  // namespace

bool script_check_options(const char *script_path, const char *report_path, bool keep_going) {
    // An option not given is a null entry and is passed over. This check precedes opening the
    // report, so a refused command line leaves no file touched.
    for (const char *option : {report_path ? "--report" : nullptr, keep_going ? "--keep-going" : nullptr})
        if (option && !script_path) {
            fprintf(stderr, "%s needs --script\n", option);
            return false;
        }
    // Kept even without a report, since the runner asks script_keeps_going either way.
    report.keep_going = keep_going;
    report.path = report_path;
    if (!report_path) return true;
    report.file = files_open_output(report_path, &report.output);
    if (report.file) {
        std::atexit(script_report_abandon);
        return true;
    }
    fprintf(stderr, "cannot write report %s\n", files_shown(report_path).c_str());
    return false;
}
bool script_keeps_going() { return report.keep_going; }

void script_report_begin(const script_program &program) {
    report.program = &program;
    report.begun_ns = screen_clock_ns();
    report.cases.clear();
    report.case_of.assign(program.commands.size(), SCRIPT_NO_CASE);
    std::string name;
    size_t named = 0;
    for (size_t i = 0; i < program.commands.size(); i++) {
        const script_command &c = program.commands[i];
        // The name holds for the checks that follow, up to the next check command, which restarts
        // the numbering.
        if (c.verb == SCRIPT_CHECK) {
            name = c.text;
            named = 0;
        }
        if (!script_is_check(c.verb)) continue;
        report.case_of[i] = report.cases.size();
        // Named by the check command (numbered after the first), or by its line.
        script_case entry;
        // With the name "boot", three checks become "boot", "boot (2)" and "boot (3)": named is
        // raised by the test itself, so it is already 2 when the second name is built.
        entry.name = name.empty()   ? script_where(program.path, c.line) + c.source
                     : named++ == 0 ? name
                                    : name + " (" + std::to_string(named) + ")";
        report.cases.push_back(entry);
    }
}

void script_report_started(size_t index) {
    if (script_case *c = script_case_of(index)) {
        c->outcome = SCRIPT_RUNNING;
        // Both times are set so that their unsigned difference is 0, not a wrapped value, until
        // the case ends.
        c->begun_ns = c->ended_ns = screen_clock_ns();
    }
}

void script_report_passed(size_t index) {
    // The runner also calls this after an expectation that failed under --keep-going; the test for
    // running keeps that failure from being overwritten.
    if (script_case *c = script_case_of(index); c && c->outcome == SCRIPT_RUNNING) {
        c->outcome = SCRIPT_PASSED;
        c->ended_ns = screen_clock_ns();
    }
}

void script_report_failed(size_t index, const std::string &message) {
    if (script_case *c = script_case_of(index)) {
        c->outcome = SCRIPT_FAILED;
        c->message = message;
        c->ended_ns = screen_clock_ns();
    }
}

// True when no report was asked for, so the runner keeps its status; false makes the run end with
// 1.
bool script_report_finish(int status) {
    if (!report.file) return true;
    FILE *f = report.file;
    // Cleared before writing, as the handler registered with atexit would otherwise close the file
    // again.
    report.file = nullptr;
    size_t failures = 0, skipped = 0;
    for (const script_case &c : report.cases) {
        failures += c.outcome == SCRIPT_FAILED;
        skipped += c.outcome == SCRIPT_NOT_REACHED;
    }
    std::string suite = report.program ? report.program->path : "";
    // Used for both the outer and the inner element, which agree because there is just one suite.
    std::string counts = "tests=\"" + std::to_string(report.cases.size()) + "\" failures=\"" +
                         std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) +
                         "\" time=\"" + script_seconds(screen_clock_ns() - report.begun_ns) + "\"";
    fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"veltrin\" %s>\n", counts.c_str());
    fprintf(f, "  <testsuite name=\"%s\" %s>\n", script_xml(suite).c_str(), counts.c_str());
    fprintf(f, "    <properties>\n      <property name=\"status\" value=\"%d\"/>\n    </properties>\n", status);
    for (const script_case &c : report.cases) script_write_case(f, c, suite);
    fputs("  </testsuite>\n</testsuites>\n", f);
    // The writes above go unchecked one by one; the stream's error flag remembers a failed one and
    // is passed on here.
    if (files_close_output(f, report.output, !ferror(f))) return true;
    fprintf(stderr, "cannot write report %s\n", files_shown(report.path).c_str());
    return false;
}

// Traces and profiles of whole guest runs, against the toolchain's view of
// the same programs: objdump's disassembly and labels, readelf's symbols.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "guest_run.h"
#include "memory_hart.h"
#include "objdump.h"
#include "startup.h"
#include "symbols.h"
#include "trace.h"

namespace {

// Runs guest programs with tracing or profiling on and checks the text files they leave behind
// against the toolchain's output, other runs and known instruction counts. A traced_run starts the
// guest and owns the files. The line readers turn those files into trace_line and profile_row
// values, and the tests compare these. Tests skip when the guest images are absent. The symbol
// table and the slice runner are tested further down without starting a guest: one on hand-made
// tables and files, the other on a hart inside the test process.
std::string guest_elf(const std::string &name) { return std::string(VELTRIN_GUEST_DIR) + "/" + name + ".elf"; }

// A file that cannot be opened gives an empty vector, not an error, so callers must check sizes or
// contents. Blank lines are kept as empty strings, which profile_table needs to find the end of a
// table.
std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One line of a trace: "<cycle> <pc> [<function+offset>] <word> <text>
// [; <writes>]" for an instruction, "<cycle> <pc> [<function+offset>] --
// <event>" otherwise.
struct trace_line {
    uint64_t cycle = 0;
    uint32_t pc = 0;
    std::string where;  // function+offset, without the brackets
    bool event = false;
    std::string text;   // "mnemonic operands", or the event
    std::string writes; // "key=value ..." after " ; ", or empty
    // The unparsed line, kept for failure messages.
    std::string line;
};

trace_line parse_trace_line(const std::string &line) {
    trace_line t;
    t.line = line;
    std::istringstream in(line);
    std::string pc, next;
    in >> t.cycle >> pc >> next;
    t.pc = uint32_t(std::stoul(pc, nullptr, 16));
    if (next.front() == '<') {
        t.where = next.substr(1, next.size() - 2);
        in >> next;
    }
    t.event = next == "--";
    std::getline(in >> std::ws, t.text);
    if (size_t at = t.text.find(" ; "); !t.event && at != std::string::npos) {
        t.writes = t.text.substr(at + 3);
        t.text.erase(at);
    }
    return t;
}

std::vector<trace_line> read_trace(const std::string &path) {
    std::vector<trace_line> trace;
    for (const std::string &line : lines_of(path)) trace.push_back(parse_trace_line(line));
    return trace;
}

// Eight lower-case digits, zero-padded and without 0x, the form the tests expect in event texts
// and in readelf's value column.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// A guest run with the options, in a private directory that also takes the
// trace and the profile.
struct traced_run {
    // Declared first because the path initialisers below call dir.file() and members are
    // initialised in declaration order. The directory goes when the traced_run does, so the files
    // must be read while it is alive.
    temp_dir dir;
    process_result result;
    std::string trace_path = dir.file("trace.txt");
    std::string profile_path = dir.file("profile.txt");

    // Callers can't know the private directory beforehand, so the whole arguments TRACE and
    // PROFILE stand for the paths in it. The vector is taken by value and the replacement changes
    // only this copy.
    traced_run(const std::string &guest, std::vector<std::string> args) {
        for (std::string &a : args) {
            if (a == "TRACE") a = trace_path;
            if (a == "PROFILE") a = profile_path;
        }
        result = run_guest(guest, args);
    }
};

class TraceGuest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VELTRIN_OBJDUMP
        GTEST_SKIP() << "riscv64-unknown-elf-objdump not found";
#else
        // GTEST_SKIP returns from SetUp at once, so the listing is not read, and the test body
        // does not run.
        if (!std::filesystem::exists(guest_image("trace_loop"))) GTEST_SKIP() << "guest images not built";
        listing = objdump_program(guest_elf("trace_loop"));
#endif
    }

    // Uses EXPECT because ASSERT macros return without a value and so work only in void functions.
    // An unknown name therefore records a failure and gives 0, and the test goes on.
    uint32_t label(const std::string &name) {
        auto found = listing.labels.find(name);
        EXPECT_NE(found, listing.labels.end()) << name;
        return found == listing.labels.end() ? 0 : found->second;
    }

    objdump_listing listing;
};

TEST_F(TraceGuest, EveryInstructionPrintsAsObjdumpPrintsIt) {
    traced_run run("trace_loop", {"--trace", "TRACE", "--symbols", guest_elf("trace_loop")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::vector<trace_line> trace = read_trace(run.trace_path);
    // Keeps an empty or very short trace from passing the loop below with nothing compared.
    ASSERT_GT(trace.size(), 50u);
    const trace_line *previous = nullptr;
    for (const trace_line &t : trace) {
        if (t.event) continue;
        auto theirs = listing.text.find(t.pc);
        ASSERT_NE(theirs, listing.text.end()) << t.line;
        EXPECT_TRUE(disasm_matches_objdump(t.text, theirs->second)) << t.line << "\nobjdump: " << theirs->second;
        // Compares with the last instruction, not the last line: events are skipped above, so one
        // between two instructions must not leave a gap in the count.
        if (previous) EXPECT_EQ(t.cycle, previous->cycle + 1) << previous->line << "\n" << t.line;
        previous = &t;
    }
}

TEST_F(TraceGuest, OneIterationOfTheLoopIsItsCode) {
    traced_run run("trace_loop", {"--trace", "TRACE", "--symbols", guest_elf("trace_loop")});
    const std::vector<trace_line> trace = read_trace(run.trace_path);
    const uint32_t head = label("trace_loop_head"), loop = label("trace_loop");
    std::vector<size_t> visits;
    for (size_t i = 0; i < trace.size(); i++)
        if (!trace[i].event && trace[i].pc == head) visits.push_back(i);
    // Also guards the indexing of visits[0] and visits[1] below.
    ASSERT_EQ(visits.size(), 4u) << "trace_loop(4) runs its loop four times";
    std::vector<std::string> iteration, code;
    // The half-open range runs from the first arrival at the head up to, but not including, the
    // second: exactly one turn.
    for (size_t i = visits[0]; i < visits[1]; i++) iteration.push_back(trace[i].text);
    // rfind with position 0 is a starts-with test. The loop stops at the first bne without adding
    // it, and steps by 4, so each instruction of the loop body must be four bytes long.
    for (uint32_t pc = head; listing.text.at(pc).rfind("bne ", 0) != 0; pc += 4) code.push_back(listing.text.at(pc));
    // Adds the bne itself. With three instructions collected, it lies at head + 12.
    code.push_back(listing.text.at(head + 4 * uint32_t(code.size())));
    EXPECT_EQ(iteration, code);
    char where[32];
    std::snprintf(where, sizeof where, "trace_loop+0x%x", head - loop);
    EXPECT_EQ(trace[visits[0]].where, where);
}

TEST_F(TraceGuest, EventsAppearWhereTheyHappen) {
    traced_run run("trace_loop", {"--trace", "TRACE"});
    ASSERT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out.substr(0, 4), "40\nX");
    const std::vector<trace_line> trace = read_trace(run.trace_path);
    const uint32_t end = label("trace_end"), illegal = label("trace_illegal");
    std::vector<std::string> events;
    for (const trace_line &t : trace)
        if (t.event) events.push_back(hex(t.pc) + " " + t.text);
    // The checks below index all three events, so a different number must end the test here.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], hex(end) + " fence.i: translations discarded");
    // The service: a0 3 writes the character at a1, and the guest goes on after the sequence.
    EXPECT_EQ(events[1].substr(0, 33), hex(illegal - 8) + " ebreak (a0 00000003, a1 ");
    // The ebreak is at illegal - 8 and the guest resumes at illegal, so the whole sequence is
    // passed over. The value of a1 is left out of the comparison: the 33 characters checked above
    // are eight address digits and the 25 up to "a1 ".
    EXPECT_NE(events[1].find("): continues at " + hex(illegal)), std::string::npos) << events[1];
    EXPECT_EQ(events[2], hex(illegal) + " trap: cause 2 (illegal instruction), value ffffffff");
    // The trap ends the run: it is the last line, and the board reported it.
    EXPECT_TRUE(trace.back().event);
    // The board prints the PC in upper case while hex() gives lower case, so the letters are
    // raised before the search.
    EXPECT_NE(run.result.err.find("trap: cause 2, PC " + [&] {
        std::string h = hex(illegal);
        for (char &c : h) c = char(toupper(c));
        return h;
    }()), std::string::npos);
}

// Output with the time of day of its log lines ("HH:MM:SS FATAL ...") taken
// out, which two runs may read a second apart. A log line may follow guest
// output that did not end its line.
std::string without_log_times(const std::string &out) {
    // The lookahead demands an upper-case word after the time but doesn't consume it: "12:34:56
    // FATAL x" becomes "FATAL x", while a time followed by anything else stays.
    static const std::regex time_of_day(R"(\d\d:\d\d:\d\d (?=[A-Z]+ ))");
    return std::regex_replace(out, time_of_day, "");
}

// Standard error and the exit status must match exactly; only standard output has its log times
// removed.
TEST_F(TraceGuest, TraceDoesNotChangeTheRun) {
    traced_run plain("trace_loop", {});
    traced_run traced("trace_loop", {"--trace", "TRACE", "--profile", "PROFILE"});
    EXPECT_EQ(without_log_times(traced.result.out), without_log_times(plain.result.out));
    EXPECT_EQ(traced.result.err, plain.result.err);
    EXPECT_EQ(traced.result.status, plain.result.status);
}

// --trace-from and --trace-count cut the window out of the whole trace.
TEST_F(TraceGuest, WindowsAreCutFromTheWholeTrace) {
    traced_run whole("trace_loop", {"--trace", "TRACE"});
    const std::vector<std::string> all = lines_of(whole.trace_path);
    const std::vector<trace_line> parsed = read_trace(whole.trace_path);
    // The index found in parsed is valid in all too, as read_trace makes one entry per line.
    // Without a match the result is parsed.size(), which the ASSERT_LT below turns into a failure.
    auto first_at = [&](auto matches) {
        for (size_t i = 0; i < parsed.size(); i++)
            if (!parsed[i].event && matches(parsed[i])) return i;
        return parsed.size();
    };
    const uint32_t head = label("trace_loop_head");
    struct window {
        std::string from;
        size_t start;
    };
    const window windows[] = {
        {"50", first_at([](const trace_line &t) { return t.cycle == 50; })},
        {"0", 0},
        {"0x" + hex(head), first_at([&](const trace_line &t) { return t.pc == head; })},
        // An address inside a block: stepping starts in time to meet it.
        {"0x" + hex(head + 8), first_at([&](const trace_line &t) { return t.pc == head + 8; })},
    };
    for (const window &w : windows) {
        SCOPED_TRACE("--trace-from " + w.from);
        // Keeps both iterators of the expected range inside the whole trace.
        ASSERT_LT(w.start + 8, all.size());
        traced_run cut("trace_loop", {"--trace", "TRACE", "--trace-from", w.from, "--trace-count", "8"});
        EXPECT_EQ(cut.result.status, 0);
        // Compares raw lines, events included, because --trace-count counts lines and not
        // instructions.
        EXPECT_EQ(lines_of(cut.trace_path), std::vector<std::string>(all.begin() + w.start, all.begin() + w.start + 8));
    }
    // A function by name: its first instruction, with the names beside the addresses.
    traced_run named("trace_loop", {"--trace", "TRACE", "--trace-from", "trace_end", "--trace-count", "2", "--symbols",
                                    guest_elf("trace_loop")});
    const std::vector<trace_line> start = read_trace(named.trace_path);
    // The two lines are one instruction and the event it causes, at the same address.
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(start[0].pc, label("trace_end"));
    EXPECT_EQ(start[0].where, "trace_end");
    EXPECT_EQ(start[0].text, "fence.i");
    EXPECT_EQ(start[1].text, "fence.i: translations discarded");
}

TEST(Trace, LateStartCyclesAreExact) {
    if (!std::filesystem::exists(guest_image("hot_cold"))) GTEST_SKIP() << "guest images not built";
    traced_run run("hot_cold", {"--trace", "TRACE", "--trace-from", "1500001", "--trace-count", "4"});
    const std::vector<trace_line> trace = read_trace(run.trace_path);
    ASSERT_EQ(trace.size(), 4u);
    for (size_t i = 0; i < trace.size(); i++) EXPECT_EQ(trace[i].cycle, 1500001 + i);
    // Deep in hot's loop of two.
    EXPECT_EQ(trace[0].pc, trace[2].pc);
    EXPECT_EQ(trace[1].pc, trace[3].pc);
    // The alternation above would also hold for a start one cycle off. This fixes the phase: the
    // window must open on the first of the loop's two instructions.
    EXPECT_EQ(trace[0].pc + 4, trace[1].pc);
}

// ---- the values an instruction wrote ----

// The caller's return address: after the listing's call of the function.
uint32_t return_address_of_call(const objdump_listing &listing, uint32_t function) {
    char call[32];
    std::snprintf(call, sizeof call, "jal ra,%x", function);
    for (const auto &[addr, text] : listing.text)
        if (text == call) return addr + 4;
    ADD_FAILURE() << "no " << call;
    return 0;
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// trace_values.S, one line of writes per instruction: the addresses from
// objdump's listing, the float results from the host's arithmetic.
TEST(TraceValues, EachWayOfWritingShowsItsValue) {
#ifndef VELTRIN_OBJDUMP
    GTEST_SKIP() << "riscv64-unknown-elf-objdump not found";
#else
    if (!std::filesystem::exists(guest_image("trace_values"))) GTEST_SKIP() << "guest images not built";
    const objdump_listing listing = objdump_program(guest_elf("trace_values"));
    const uint32_t start = listing.labels.at("trace_values");
    // la t0, values_cell: auipc, then addi.
    const std::string auipc = listing.text.at(start + 4), addi = listing.text.at(start + 8);
    ASSERT_EQ(auipc.rfind("auipc t0,", 0), 0u) << auipc;
    ASSERT_EQ(addi.rfind("addi t0,t0,", 0), 0u) << addi;
    const uint32_t auipc_value = start + 4 + (uint32_t(std::stoul(auipc.substr(9), nullptr, 16)) << 12);
    const uint32_t cell = auipc_value + uint32_t(std::stol(addi.substr(11)));
    const float a = 1.5f, b = 2.25f, zero = 0.0f;
    const std::string at = "mem[" + hex(cell) + "]=";
    const std::vector<std::string> expected = {
        "t1=" + hex(return_address_of_call(listing, start)),
        "t0=" + hex(auipc_value),
        "t0=" + hex(cell),
        "fcsr=00000000",                      // fscsr zero: the CSR alone, x0 takes nothing
        "mscratch=00000000",
        "a0=fffffffe",
        "a1=12345000",
        at + "fe",                            // sb: one byte
        "mem[" + hex(cell + 2) + "]=fffe",    // sh: two
        "mem[" + hex(cell + 4) + "]=12345000",
        "a2=000000fe",
        "a3=fffffffe",
        "",                                   // addi zero, a0, 1 writes nothing
        "a4=fffe00fe " + at + hex(0xfffe00feu + 0xfffffffeu),
        "a5=00000000 " + at + "12345000",
        "a6=00000000 mscratch=12345000",
        "a7=12345000",                        // csrrs with x0 reads only
        "s2=12345000 mscratch=12345003",
        "ft0=12345000",
        "ft5=00000000",
        "ft1=" + hex(bits(a)),
        "ft2=" + hex(bits(b)),
        "ft3=" + hex(bits(a + b)),
        "mem[" + hex(cell + 16) + "]=" + hex(bits(a + b)),
        "ft4=" + hex(bits(a / zero)) + " fcsr=00000008",      // divide by zero
        "s3=" + hex(uint32_t(std::nearbyint(a + b))) + " fcsr=00000009",  // and inexact
        "s4=00000009 fcsr=00000000",          // fflags is written as the whole fcsr
        "ra=" + hex(listing.labels.at("values_next")),
        "",                                   // jr t1
    };
    traced_run run("trace_values", {"--trace", "TRACE", "--trace-from", "trace_values", "--trace-count",
                                    std::to_string(expected.size()), "--symbols", guest_elf("trace_values")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::vector<trace_line> trace = read_trace(run.trace_path);
    ASSERT_EQ(trace.size(), expected.size());
    for (size_t i = 0; i < trace.size(); i++) {
        EXPECT_EQ(trace[i].writes, expected[i]) << trace[i].line;
        EXPECT_EQ(trace[i].pc, start + 4 * i) << trace[i].line;
        // The writes stand apart from the disassembly, which stays objdump's.
        EXPECT_TRUE(disasm_matches_objdump(trace[i].text, listing.text.at(trace[i].pc))) << trace[i].line;
        EXPECT_EQ(trace[i].line.find(" ;"), expected[i].empty() ? std::string::npos : trace[i].line.rfind(" ; "));
    }
#endif
}

// Over a whole run, each register's last value in the trace is what
// --dump-regs shows once the trap ends the run.
TEST(TraceValues, LastWritesAreWhatTheDumpShows) {
    if (!std::filesystem::exists(guest_image("trace_loop"))) GTEST_SKIP() << "guest images not built";
    traced_run run("trace_loop", {"--trace", "TRACE", "--dump-regs"});
    std::map<std::string, std::string> last;
    for (const trace_line &t : read_trace(run.trace_path)) {
        std::istringstream words(t.writes);
        for (std::string word; words >> word;)
            if (size_t eq = word.find('='); word.rfind("mem[", 0) != 0) last[word.substr(0, eq)] = word.substr(eq + 1);
    }
    std::map<std::string, std::string> dumped;
    std::istringstream err(run.result.err.substr(run.result.err.find('\n') + 1));
    for (std::string word; err >> word;) dumped[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
    ASSERT_EQ(dumped.size(), 66u) << run.result.err;
    EXPECT_GT(last.size(), 8u);
    for (const auto &[name, value] : last) EXPECT_EQ(dumped[name], value) << name;
}

// A store to the serial register shows its address and the byte's word.
TEST_F(TraceGuest, StoresOutsideMemoryShowTheirValue) {
    traced_run run("trace_loop", {"--trace", "TRACE"});
    bool newline = false;
    for (const trace_line &t : read_trace(run.trace_path))
        newline = newline || (t.text == "sw a5,-56(zero)" && t.writes == "mem[ffffffc8]=0000000a");
    EXPECT_TRUE(newline) << "the newline's store";
}

// A word the decoder refuses inside a block, as the README tells it: a
// plain run reports the block's start, then the word's own address; a
// trace, one instruction at a time, the word's address alone; a profile,
// which ends the run at the block's end, the block's start alone.
TEST(Trace, ARefusedWordInsideABlockIsReportedAsTheReadmeSays) {
    temp_dir dir;
    const std::string image = dir.write("refused.bin", {0x13, 0, 0, 0, 0x13, 0, 0, 0, 0xff, 0xff, 0xff, 0xff});
    const struct {
        std::vector<std::string> options;
        std::string err;
        bool logs_fatal;
    } cases[] = {
        {{}, "trap: cause 2, PC 00001000\ntrap: cause 2, PC 00001008\n", true},
        {{"--trace", dir.file("t.txt")}, "trap: cause 2, PC 00001008\n", true},
        {{"--profile", dir.file("p.txt")}, "trap: cause 2, PC 00001000\n", false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {veltrin_binary(), "--noscreen"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(image);
        const process_result r = run_process(argv, {.timeout_s = 20});
        EXPECT_EQ(r.err, c.err) << c.options.size();
        EXPECT_EQ(r.out.find("FATAL") != std::string::npos &&
                      r.out.find("Failed to allocate or translate block at PC=0x00001008") != std::string::npos,
                  c.logs_fatal)
            << r.out;
        EXPECT_EQ(r.status, 0);
    }
}

// ---- profile ----

struct profile_row {
    uint64_t instructions;
    double share;
};

// The rows of one table of the report, by their last column.
std::map<std::string, profile_row> profile_table(const std::vector<std::string> &report, const std::string &title) {
    std::map<std::string, profile_row> rows;
    size_t i = 0;
    while (i < report.size() && report[i].rfind(title, 0) != 0) i++;
    // Skips the title and the line below it, then reads up to a blank line. If the title is
    // missing, i is already past the end and the map stays empty, which the test without symbols
    // relies on.
    for (i += 2; i < report.size() && !report[i].empty(); i++) {
        std::istringstream in(report[i]);
        profile_row row;
        std::string share, key, rest;
        in >> row.instructions >> share >> key;
        std::getline(in >> std::ws, rest);
        // stod stops at the first character that is not part of the number, so a sign after the
        // share does no harm.
        row.share = std::stod(share);
        // A last column of two words is joined by one space, giving block keys such as "00001234
        // hot".
        rows[rest.empty() ? key : key + " " + rest] = row;
    }
    return rows;
}

// Matches the name plus a space at the start of a line. A missing total is reported as a failure
// of its own, since the 0 returned could otherwise satisfy a test that expects 0.
uint64_t profile_total(const std::vector<std::string> &report, const std::string &name) {
    for (const std::string &line : report)
        if (line.rfind(name + " ", 0) == 0) return std::stoull(line.substr(name.size()));
    ADD_FAILURE() << "no total " << name;
    return 0;
}

TEST(Profile, SharesOfHotAndColdAreThoseOfTheirLoops) {
    if (!std::filesystem::exists(guest_image("hot_cold"))) GTEST_SKIP() << "guest images not built";
    traced_run plain("hot_cold", {});
    traced_run run("hot_cold", {"--profile", "PROFILE", "--symbols", guest_elf("hot_cold")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // The guest's own instruction count is that of a run without the profile.
    EXPECT_EQ(run.result.out, plain.result.out);
    const std::vector<std::string> report = lines_of(run.profile_path);
    const auto functions = profile_table(report, "functions:");
    ASSERT_TRUE(functions.count("hot") && functions.count("cold"));
    // hot(900000) and cold(100000): two instructions a turn and the return.
    EXPECT_EQ(functions.at("hot").instructions, 1800001u);
    EXPECT_EQ(functions.at("cold").instructions, 200001u);
    // The two functions alone give 1800001 of 2000002, just under 90 percent; the tolerance leaves
    // room for the rest of the guest.
    EXPECT_NEAR(functions.at("hot").share, 90.0, 1.0);
    EXPECT_NEAR(functions.at("cold").share, 10.0, 1.0);
    const auto blocks = profile_table(report, "block starts:");
    bool hot_block = false;
    // The key is eight address digits, a space and the name, so the name starts at character 9.
    // The count is 2 * 900000, one less than the function's, because the return lies outside this
    // block.
    for (const auto &[key, row] : blocks)
        if (key.size() > 9 && key.substr(9) == "hot") hot_block = row.instructions == 1800000;
    EXPECT_TRUE(hot_block) << "the block at hot runs the whole loop";
    uint64_t counted = 0;
    for (const auto &[key, row] : functions) counted += row.instructions;
    // The functions must add up to the total, so no instruction may be missing from the table or
    // counted twice.
    EXPECT_EQ(profile_total(report, "instructions"), counted);
    EXPECT_EQ(profile_total(report, "traps"), 0u);
}

TEST(Profile, TotalsCountTheTranslatorsWork) {
    if (!std::filesystem::exists(guest_image("trace_loop"))) GTEST_SKIP() << "guest images not built";
    traced_run run("trace_loop", {"--profile", "PROFILE"});
    const std::vector<std::string> report = lines_of(run.profile_path);
    EXPECT_EQ(profile_total(report, "fence.i flushes"), 1u);
    EXPECT_EQ(profile_total(report, "traps"), 1u);
    EXPECT_EQ(profile_total(report, "block-map clearings"), 0u);
    EXPECT_GT(profile_total(report, "translations"), 5u);
    // Without symbols there is no table of functions.
    EXPECT_TRUE(profile_table(report, "functions:").empty());
}

// ---- symbols ----

TEST(Symbols, FunctionsAreThoseReadelfLists) {
#ifndef VELTRIN_READELF
    GTEST_SKIP() << "riscv64-unknown-elf-readelf not found";
#else
    if (!std::filesystem::exists(guest_elf("hot_cold"))) GTEST_SKIP() << "guest images not built";
    process_result r = run_process({VELTRIN_READELF, "-sW", guest_elf("hot_cold")});
    std::set<std::string> theirs;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        f >> num >> value >> size >> type >> bind >> vis >> ndx >> name;
        // Header lines have no FUNC in the fourth column and drop out here, as do undefined
        // symbols. Sets make the comparison independent of the order of the two lists.
        if (type == "FUNC" && ndx != "UND") theirs.insert(name + " " + value + " " + size);
    }
    symbols_table table;
    ASSERT_TRUE(symbols_load(&table, guest_elf("hot_cold").c_str()));
    std::set<std::string> ours;
    for (const symbols_entry &s : table.functions)
        ours.insert(s.name + " " + hex(s.address) + " " + std::to_string(s.size));
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(symbols_describe(&table, table.functions.front().address + 4), table.functions.front().name + "+0x4");
#endif
}

TEST(Symbols, LookupsInsideAndOutsideFunctions) {
    symbols_table table;
    table.functions = {{0x1000, 0x10, "sized"}, {0x1020, 0, "open_ended"}, {0x1100, 8, "last"}};
    struct lookup {
        uint32_t addr;
        const char *where;
    };
    // A sized function ends before address + size, so 0x1010 belongs to none. Size 0 reaches to
    // the next function: 0x10FC is still 0xdc into open_ended, which ends at 0x1100.
    const lookup cases[] = {
        {0x0FFC, ""}, {0x1000, "sized"}, {0x100C, "sized+0xc"}, {0x1010, ""},
        {0x1020, "open_ended"}, {0x10FC, "open_ended+0xdc"}, {0x1104, "last+0x4"}, {0x1108, ""},
    };
    for (const lookup &c : cases) EXPECT_EQ(symbols_describe(&table, c.addr), c.where) << std::hex << c.addr;
}

TEST(Symbols, FilesWithoutSymbolTablesAreRefused) {
    temp_dir dir;
    // The wrapper start-up writes: an ELF program without sections.
    std::vector<uint8_t> wrapper(WRAPPER_HEADER_SIZE + 4);
    startup_wrapper_header(0x1000, 4, wrapper.data());
    // The last path is never written, so a file that can't be opened is covered as well.
    const std::string cases[] = {dir.write("empty", {}), dir.write("text", {'h', 'i', '\n'}),
                                 dir.write("wrapper.elf", wrapper), guest_image("hello"), dir.file("missing")};
    symbols_table table;
    for (const std::string &path : cases) EXPECT_FALSE(symbols_load(&table, path.c_str())) << path;
}

}  // namespace

// ---- the slice runner ----

namespace {

class TraceSlice : public MemoryHart {};

// A guest waiting in wfi ends the slice, as a normal one does, so that the
// run loop can wait for the host; the traced and profiled runner keeps that.
TEST_F(TraceSlice, WfiEndsTheSlice) {
    constexpr uint32_t WFI = 0x10500073;
    put(0x1000, {WFI, rvasm::jal(rvasm::ZERO, -4)});
    trace_options profiling;
    profiling.profile_path = "unused";
    trace_options waiting;
    waiting.trace_path = "unused";
    waiting.from = 1000000;
    for (const trace_options &o : {profiling, waiting}) {
        reset_hart();
        rv.PC = 0x1000;
        ASSERT_TRUE(trace_prepare(o));
        trace_run_slice(&rv, UINT64_MAX);
        EXPECT_EQ(rv.cycle_count, 1u);
        EXPECT_TRUE(rv.idle);
        trace_run_slice(&rv, UINT64_MAX);
        EXPECT_EQ(rv.cycle_count, 3u) << "the next slice runs the jump and the wfi";
    }
}

}  // namespace

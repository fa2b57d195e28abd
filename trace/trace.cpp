#include "trace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode.h"
#include "disasm.h"
#include "effects.h"
#include "emulate.h"
#include "files.h"
#include "profile.h"
#include "symbols.h"

namespace {

constexpr uint32_t PAGE_MASK = ~0xFFFu;
constexpr size_t TRACE_BUFFER_BYTES = 1 << 20;

// The phase moves forward only. It starts at TRACE_DONE when no trace file was asked for, so that
// the hart runs without waiting for a window.
enum trace_phase { TRACE_WAITING, TRACE_WRITING, TRACE_DONE };

struct trace_state {
    trace_options options;
    FILE *trace_file;
    FILE *profile_file;
    files_output trace_output;    // which files those are
    files_output profile_output;
    bool write_failed;            // a file could not be written whole: the run fails
    symbols_table symbols;
    trace_phase phase;
    uint64_t lines;
    std::string pending;  // the line of the instruction being stepped, until its writes are known
    bool profiling;
    bool trapped;  // a trap ended the current block: the slice ends with it
    profile_counts profile;
    hart_io board_io;  // the callbacks the trace's wrappers pass on to
};

// Global because the hooks receive nothing but the rv_state; it therefore serves one traced hart
// at a time.
trace_state trace;

bool parse_decimal(const char *text, uint64_t *value) {
    // strtoull alone would skip leading blanks and accept a sign, turning "-1" into a huge number.
    if (!text[0] || text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    // strtoull does not reset errno on success, so an old ERANGE would make a good number look too
    // large.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno == ERANGE || *end) return false;
    *value = v;
    return true;
}

// "0x" and up to eight hexadecimal digits.
bool parse_address(const char *text, uint64_t *value) {
    if (std::strncmp(text, "0x", 2) != 0 && std::strncmp(text, "0X", 2) != 0) return false;
    const char *digits = text + 2;
    // Refuses a bare "0x" as well as "0x-1" and "0x 1", whose sign or blank strtoull would accept.
    if (!std::isxdigit(static_cast<unsigned char>(digits[0]))) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(digits, &end, 16);
    if (errno == ERANGE || *end || v > UINT32_MAX) return false;
    *value = v;
    return true;
}

FILE *open_output(const char *path, const char *what, files_output *output) {
    FILE *f = files_open_output(path, output);
    if (!f) std::fprintf(stderr, "cannot write %s %s\n", what, files_shown(path).c_str());
    return f;
}

// Closes a file of the run; a failure is reported and fails the run.
void close_output(FILE *f, const files_output &output, const char *what) {
    if (files_close_output(f, output, true)) return;
    std::fprintf(stderr, "cannot write %s %s\n", what, files_shown(output.path.c_str()).c_str());
    trace.write_failed = true;
}

// ---- trace lines ----

// Starts line with "<cycle> <pc>" and, with symbols, " <function+offset>".
void start_line(std::string *line, uint64_t cycle, uint32_t pc) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%llu %08x", (unsigned long long)cycle, pc);
    line->assign(text, size_t(length));
    if (trace.symbols.functions.empty()) return;
    const std::string where = symbols_describe(&trace.symbols, pc);
    if (!where.empty()) *line += " <" + where + ">";
}

void close_trace() {
    close_output(trace.trace_file, trace.trace_output, "trace file");
    trace.trace_file = nullptr;
    trace.phase = TRACE_DONE;
}

void write_line(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), trace.trace_file);
    std::fputc('\n', trace.trace_file);
    if (++trace.lines >= trace.options.count) close_trace();
}

// The instruction's line waits for its step: its writes follow the
// disassembly, unless an event of the step (a trap, a service) comes first.
void begin_instruction(uint64_t cycle, uint32_t pc, uint32_t word, const ir_record *ir) {
    char text[112];
    const int length = std::snprintf(text, sizeof text, " %08x ", word);
    disasm_record(ir, pc, text + length, sizeof text - size_t(length));
    start_line(&trace.pending, cycle, pc);
    trace.pending += text;
}

// Writes the waiting instruction line as it stands.
void end_instruction() {
    if (trace.pending.empty()) return;
    write_line(trace.pending);
    trace.pending.clear();  // keeps its buffer for the next line
}

// An event line: "<cycle> <pc> -- <what>", after the line of the
// instruction that caused it.
[[gnu::format(printf, 3, 4)]] void write_event(uint64_t cycle, uint32_t pc, const char *format, ...) {
    end_instruction();
    if (trace.phase != TRACE_WRITING) return;
    char text[160];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    std::string line;
    start_line(&line, cycle, pc);
    write_line(line + " -- " + text);
}

const char *trap_cause_name(uint32_t cause) {
    switch (cause) {
    case CAUSE_MISALIGNED_FETCH: return "instruction address misaligned";
    case CAUSE_ILLEGAL_INSN: return "illegal instruction";
    case CAUSE_MISALIGNED_LOAD: return "load address misaligned";
    case CAUSE_MISALIGNED_STORE: return "store address misaligned";
    default: return "unknown";
    }
}

// ---- the callbacks around the board's ----

void write_service_event(const rv_state *rv, const char *what, uint32_t insn_pc) {
    // Read after the board's hook has run, so the line shows what that hook left in a0 and a1.
    const uint32_t a0 = rv->X[REG_A0], a1 = rv->X[REG_A1];
    if (rv->halt) write_event(rv->cycle_count, insn_pc, "%s (a0 %08x, a1 %08x): the hart stops", what, a0, a1);
    else write_event(rv->cycle_count, insn_pc, "%s (a0 %08x, a1 %08x): continues at %08x", what, a0, a1, rv->PC);
}

void trace_ebreak_hook(rv_state *rv) {
    // Saved first because the board's hook may move PC, and the event belongs to the address of
    // the ebreak.
    const uint32_t pc = rv->PC;
    trace.board_io.ebreak_hook(rv);
    write_service_event(rv, "ebreak", pc);
}

void trace_ecall_hook(rv_state *rv) {
    const uint32_t pc = rv->PC;
    trace.board_io.ecall_hook(rv);
    write_service_event(rv, "ecall", pc);
}

void trace_trap_hook(rv_state *rv) {
    const uint32_t cause = trap_cause(rv);
    // The cause is printed as signed, so one with its top bit set shows as negative: 0x80000007
    // prints as -2147483641. The line is written before the board's hook can change the state it
    // reports.
    write_event(rv->cycle_count, rv->PC, "trap: cause %d (%s), value %08x", int32_t(cause), trap_cause_name(cause),
                trap_value(rv));
    trace.profile.traps++;
    trace.trapped = true;
    trace.board_io.trap_hook(rv);
}

// ---- running ----

// The word at addr in guest memory; false outside it.
bool guest_word(const rv_state *rv, uint32_t addr, uint32_t *word) {
    const memory *mem = rv->attr->mem;
    // The sum is taken in 64 bits, so an address such as 0xFFFFFFFE cannot wrap round and pass the
    // test.
    if (!mem || uint64_t(addr) + 4 > mem->mem_size) return false;
    std::memcpy(word, mem->mem_base + addr, sizeof *word);
    return true;
}

// One instruction, with its line before it runs and its events after.
void step_traced(rv_state *rv) {
    const uint64_t cycle = rv->cycle_count;
    const uint32_t pc = rv->PC;
    uint32_t word = 0;
    ir_record ir{};
    const bool fetched = guest_word(rv, pc, &word) && word != 0;
    // A refused word runs into the trap that translation raises.
    const bool decoded = fetched && decode_insn(&ir, word);
    if (decoded) begin_instruction(cycle, pc, word, &ir);
    else if (!fetched) write_event(cycle, pc, "no instruction: the hart stops");
    const effects_before before = effects_prepare(rv, &ir);
    rv_step(rv);
    if (!trace.pending.empty()) effects_append(&trace.pending, rv, &ir, before);
    end_instruction();
    if (decoded && ir.opcode == INSN_FENCEI) write_event(rv->cycle_count, pc, "fence.i: translations discarded");
}

// Whether the block the step loop enters at pc runs through addr: its words
// up to a control transfer, a word that ends translation or the page end.
bool block_runs_through(const rv_state *rv, uint32_t pc, uint32_t addr) {
    // From 0x1000 to 0x100C the words at 0x1000, 0x1004 and 0x1008 are checked, and a branch in
    // one of them gives false. If pc equals addr no word is checked and the answer is true. The
    // page test also bounds the loop.
    if (addr < pc || (addr & PAGE_MASK) != (pc & PAGE_MASK)) return false;
    for (uint32_t at = pc; at < addr; at += 4) {
        uint32_t word;
        ir_record ir{};
        if (!guest_word(rv, at, &word) || word == 0 || !decode_insn(&ir, word) || insn_is_block_ending(ir.opcode))
            return false;
    }
    return true;
}

// An address must be met exactly, so run_waiting may not run past it inside a block. A cycle
// already reached opens the window at once, as 0 does at the start.
bool window_opens(const rv_state *rv) {
    const trace_options &o = trace.options;
    return o.from_pc ? rv->PC == o.from : rv->cycle_count >= o.from;
}

// The cycles a piece of the slice that ends at `end` may run: one block at a
// time for the profile, else the rest of the slice.
uint32_t piece_budget(const rv_state *rv, uint64_t end) {
    return trace.profiling ? 1 : uint32_t(end - rv->cycle_count);
}

// Runs a piece of the slice while the trace waits for its window: exactly up
// to a starting cycle, and no further than into the block that reaches a
// starting address; never past `stop`.
void run_waiting(rv_state *rv, uint64_t end, uint64_t stop) {
    const trace_options &o = trace.options;
    if (!o.from_pc) return rv_run_toward(rv, piece_budget(rv, end), std::min(o.from, stop));
    if (block_runs_through(rv, rv->PC, uint32_t(o.from))) rv_step(rv);
    else rv_run_toward(rv, 1, stop);
}

void run_piece(rv_state *rv, uint64_t end, uint64_t stop) {
    if (trace.phase == TRACE_WAITING && window_opens(rv)) trace.phase = TRACE_WRITING;
    switch (trace.phase) {
    case TRACE_WRITING: step_traced(rv); break;
    case TRACE_WAITING: run_waiting(rv, end, stop); break;
    case TRACE_DONE: rv_run_toward(rv, piece_budget(rv, end), stop); break;
    }
}

// A symbol name as compilers write them: a letter, '_', '.' or '$' first.
bool is_name(const char *text) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    return std::isalpha(c) || c == '_' || c == '.' || c == '$';
}

// The start address of the function --trace-from names; false after one line
// on standard error.
bool resolve_start_function(trace_options *o) {
    if (!o->symbols_path) {
        std::fprintf(stderr, "--trace-from %s needs --symbols\n", files_shown(o->from_text).c_str());
        return false;
    }
    const symbols_entry *f = symbols_named(&trace.symbols, o->from_text);
    if (!f) {
        std::fprintf(stderr, "--trace-from %s: no function of that name in %s\n", files_shown(o->from_text).c_str(),
                     files_shown(o->symbols_path).c_str());
        return false;
    }
    // From here on the named function is an ordinary starting address, and window_opens and
    // run_waiting need no case for names.
    o->from = f->address;
    o->from_pc = true;
    return true;
}

}  // namespace

bool trace_parse_from(const char *value, trace_options *o) {
    o->from_text = value;
    // The forms cannot overlap: "0x1000" is an address, "1000" a cycle and "main" a function. The
    // name is resolved later, in trace_prepare, once the symbols are loaded.
    o->from_pc = parse_address(value, &o->from);
    const bool cycle = !o->from_pc && parse_decimal(value, &o->from);
    o->from_function = !o->from_pc && !cycle && is_name(value);
    if (o->from_pc || cycle || o->from_function) return true;
    std::fprintf(stderr, "--trace-from %s: not a decimal cycle, a 0x address or a function name\n",
                 files_shown(value).c_str());
    return false;
}

bool trace_parse_count(const char *value, trace_options *o) {
    if (parse_decimal(value, &o->count) && o->count > 0) {
        o->count_given = true;
        return true;
    }
    std::fprintf(stderr, "--trace-count %s: not a positive decimal number\n", files_shown(value).c_str());
    return false;
}

bool trace_wanted(const trace_options &o) {
    return o.trace_path || o.profile_path || o.symbols_path || o.from_text || o.count_given;
}

bool trace_prepare(const trace_options &o) {
    // Clears everything from an earlier run. No output is opened here, so options refused below
    // leave existing files untouched.
    trace = {};
    trace.options = o;
    if (!o.trace_path && (o.from_text || o.count_given)) {
        std::fprintf(stderr, "%s needs --trace\n", o.from_text ? "--trace-from" : "--trace-count");
        return false;
    }
    if (o.symbols_path && !symbols_load(&trace.symbols, o.symbols_path)) {
        std::fprintf(stderr, "cannot read symbols from %s: not a 32-bit RISC-V ELF file with a symbol table\n",
                     files_shown(o.symbols_path).c_str());
        return false;
    }
    // Works on the stored copy, because the address it finds must be visible to the run.
    if (o.from_function && !resolve_start_function(&trace.options)) return false;
    trace.phase = o.trace_path ? TRACE_WAITING : TRACE_DONE;
    trace.profiling = o.profile_path != nullptr;
    return true;
}

bool trace_open() {
    const trace_options &o = trace.options;
    if (o.trace_path && !(trace.trace_file = open_output(o.trace_path, "trace file", &trace.trace_output))) return false;
    if (o.profile_path && !(trace.profile_file = open_output(o.profile_path, "profile", &trace.profile_output)))
        return false;
    if (trace.trace_file) setvbuf(trace.trace_file, nullptr, _IOFBF, TRACE_BUFFER_BYTES);
    return true;
}

// Must run once per hart, after the board has set its callbacks. A second call would save these
// wrappers as the board's own, and they would then call themselves without end.
void trace_attach(rv_state *rv) {
    trace.board_io = rv->io;
    rv->io.ebreak_hook = trace_ebreak_hook;
    rv->io.ecall_hook = trace_ecall_hook;
    rv->io.trap_hook = trace_trap_hook;
}

void trace_run_slice(rv_state *rv, uint64_t stop) {
    const uint64_t end = std::min(rv->cycle_count + rv->attr->slice_cycles, stop);
    trace.trapped = false;
    // A wfi ends the slice as it ends rv_run_slice's, so that the run loop waits.
    rv->idle = false;
    while (rv->cycle_count < end && !rv->halt && !trace.trapped && !rv->idle) {
        const uint64_t before = rv->cycle_count;
        const uint32_t start = rv->PC;
        run_piece(rv, end, stop);
        if (trace.profiling) profile_count(&trace.profile, start, rv->cycle_count - before);
    }
}

bool trace_finish(const rv_state *rv) {
    if (trace.trace_file) close_trace();
    if (trace.profile_file) {
        profile_write(trace.profile_file, &trace.profile, rv, &trace.symbols);
        close_output(trace.profile_file, trace.profile_output, "profile");
        trace.profile_file = nullptr;
    }
    return !trace.write_failed;
}

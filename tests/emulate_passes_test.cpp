// The translation passes against the guest programs: every program must run
// the same with and without constant propagation and fusion, interpreted and
// compiled by the compiling tier, as a whole emulator process (output and
// exit status), and on a bare hart (final registers and cycle count); the
// program shaped for the passes must also print what it prints under
// qemu-riscv32.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "emulate_handler.h"
#include "emulate_step.h"
#include "emulate_table.h"
#include "guest_run.h"
#include "log.h"
#include "map.h"
#include "memory.h"
#include "run_modes.h"

namespace {

// Long runs made for measuring, not for this comparison: the full-size
// benchmark workloads (their small "_check" forms stay) and the soak run.
bool is_long_run(const std::string &name) {
    const std::string check = "_check";
    bool benchmark = name.starts_with("bench_") && !name.ends_with(check);
    return benchmark || name == "soak";
}

// Guest image names (NAME for NAME.bin) in the guest output directory.
std::vector<std::string> guest_images() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(VELTRIN_GUEST_DIR)) {
        std::string name = entry.path().stem().string();
        if (entry.path().extension() == ".bin" && !is_long_run(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A program that has not ended by then waits for input or to be stopped (an
// interactive one) and is left out; every other one ends in well under a second.
constexpr double GUEST_TIME_LIMIT_S = 3 * BUILD_SLOWDOWN;
constexpr double BUSY_HOST_TIME_LIMIT_S = 30 * BUILD_SLOWDOWN;

// The text with the time of day taken off log lines ("HH:MM:SS LEVEL ..."),
// which two runs need not share. A log line may follow guest output that
// did not end its line ("X13:11:53 FATAL ..."): the time goes wherever it is.
std::string without_log_times(const std::string &text) {
    static const std::regex log_time("[0-9]{2}:[0-9]{2}:[0-9]{2} (?=(TRACE|DEBUG|INFO|WARN|ERROR|FATAL) )");
    return std::regex_replace(text, log_time, "");
}

TEST(PassesGuest, LogTimesGoWhereverTheLogLineStarts) {
    EXPECT_EQ(without_log_times("13:11:53 FATAL core/x.cpp:1: a\n"), "FATAL core/x.cpp:1: a\n");
    EXPECT_EQ(without_log_times("X13:11:53 FATAL core/x.cpp:1: a\n"), "XFATAL core/x.cpp:1: a\n");
    EXPECT_EQ(without_log_times("at 13:11:53 the guest\n"), "at 13:11:53 the guest\n");
}

// Emulator processes run at the same time.
constexpr unsigned PROCESSES_AT_ONCE = 6;

// Runs every image in every mode (slot image * modes + mode), several
// processes at a time, so that the ones that wait do not add up. The clocks
// count instructions, so that a program that reads them prints the same
// every way.
std::vector<process_result> run_all_ways(const std::vector<std::string> &names,
                                         const std::vector<run_mode> &modes) {
    std::vector<process_result> results(names.size() * modes.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t job; (job = next++) < results.size();) {
            process_options options{.timeout_s = GUEST_TIME_LIMIT_S, .env = modes[job % modes.size()].env};
            results[job] = run_guest(names[job / modes.size()], {"--deterministic"}, options);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < PROCESSES_AT_ONCE; i++) workers.emplace_back(worker);
    for (std::thread &t : workers) t.join();
    // A run that timed out where another way of running the same image ended
    // was slowed by a busy host: it runs again with time to spare.
    for (size_t i = 0; i < names.size(); i++) {
        auto runs = std::span(results).subspan(i * modes.size(), modes.size());
        if (std::all_of(runs.begin(), runs.end(), [](const process_result &r) { return r.timed_out; })) continue;
        for (size_t m = 0; m < modes.size(); m++)
            if (runs[m].timed_out)
                runs[m] = run_guest(names[i], {"--deterministic"},
                                    {.timeout_s = BUSY_HOST_TIME_LIMIT_S, .env = modes[m].env});
    }
    return results;
}

// Each mode against the first: interpreted with the passes.
TEST(PassesGuest, EveryImageRunsAlikeWithoutThePassesAndCompiled) {
    const std::vector<std::string> names = guest_images();
    ASSERT_FALSE(names.empty());
    const std::vector<run_mode> modes = run_modes();
    const std::vector<process_result> results = run_all_ways(names, modes);
    for (size_t i = 0; i < names.size(); i++) {
        const process_result &with = results[i * modes.size()];
        for (size_t m = 1; m < modes.size(); m++) {
            SCOPED_TRACE(names[i] + ", " + modes[m].name);
            const process_result &other = results[i * modes.size() + m];
            if (with.timed_out && other.timed_out) {
                if (m == 1) std::printf("%s does not end by itself: not compared\n", names[i].c_str());
                continue;
            }
            EXPECT_EQ(with.timed_out, other.timed_out);
            EXPECT_EQ(with.status, other.status);
            EXPECT_EQ(with.signal, other.signal);
            EXPECT_EQ(without_log_times(with.out), without_log_times(other.out));
            EXPECT_EQ(with.err, other.err);
        }
    }
}

TEST(PassesGuest, PrintsWhatQemuPrints) {
    const std::vector<uint8_t> expected = read_bytes(std::string(VELTRIN_GUEST_DIR) + "/passes.expected");
    ASSERT_FALSE(expected.empty());
    for (const run_mode &mode : run_modes()) {
        SCOPED_TRACE(mode.name);
        const process_result r = run_guest("passes", {}, {.timeout_s = 60, .env = mode.env});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, std::string(expected.begin(), expected.end()));
    }
}

// ---- on a bare hart ----

// Semihosting operations of the guest runtime (operation in a0, parameter in a1).
constexpr uint32_t SEMIHOST_WRITEC = 0x03;
constexpr uint32_t SEMIHOST_WRITE0 = 0x04;
// Cycles after which a program counts as not ending by itself (the longest
// program takes a few million).
constexpr uint64_t GUEST_CYCLE_LIMIT = 50'000'000;
// Programs whose state depends on the host's clock, through the time CSR or
// the timer register, which reads 0 here.
const std::set<std::string> HOST_TIME_IMAGES = {"csr"};

// The end of one run: what the program printed and where the hart stopped.
struct guest_end {
    bool ended = false;
    uint32_t X[32] = {};
    uint32_t F[32] = {};
    uint32_t fcsr = 0, pc = 0;
    uint64_t cycles = 0;
    std::string serial;
    std::set<uint16_t> fused_kinds;  // kinds 99.. seen in the block map after a slice
};

guest_end *current_run = nullptr;

uint8_t *guest_bytes(rv_state *rv, uint32_t addr, uint32_t size) {
    const memory *mem = rv->attr->mem;
    return uint64_t(addr) + size <= mem->mem_size ? mem->mem_base + addr : nullptr;
}

template <typename T>
T read_guest(rv_state *rv, uint32_t addr) {
    T value = 0;
    if (const uint8_t *p = guest_bytes(rv, addr, sizeof(T))) std::memcpy(&value, p, sizeof(T));
    return value;
}

// Memory as the board has it, the serial register collected; other
// registers read as 0 and ignore writes.
template <typename T>
void write_guest(rv_state *rv, uint32_t addr, T value) {
    if (addr == MMIO_SERIAL) current_run->serial += char(value);
    if (uint8_t *p = guest_bytes(rv, addr, sizeof(T))) std::memcpy(p, &value, sizeof(T));
}

// The runtime's output and exit services; any other breakpoint, ECALL or
// trap ends the run where it happened.
void guest_ebreak(rv_state *rv) {
    const uint32_t op = rv->X[10], param = rv->X[11];
    if (op == SEMIHOST_WRITEC) {
        current_run->serial += char(read_guest<uint8_t>(rv, param));
    } else if (op == SEMIHOST_WRITE0) {
        for (uint32_t a = param; char c = char(read_guest<uint8_t>(rv, a)); a++) current_run->serial += c;
    } else {
        rv->halt = true;
        return;
    }
    rv->PC += 4;
}

void guest_stop(rv_state *rv) { rv->halt = true; }

void note_fused_kinds(const rv_state *rv, std::set<uint16_t> *kinds) {
    for (uint32_t i = 0; i < rv->block_map.capacity; i++)
        if (const block *b = rv->block_map.map[i])
            for (const exec_record *r = b->first_exec; r; r = exec_next(r))
                if (r->opcode >= INSN_FUSE1) kinds->insert(r->opcode);
}

// compiled: the compiling tier compiles every block at its first entry
// (where it is built in).
guest_end run_on_hart(const std::string &elf_path, bool passes_off, bool compiled = false) {
    guest_end end;
    current_run = &end;
    rv_attr attr = {};
    attr.mem_size = RAM_SIZE;
    attr.log_level = LOG_ERROR;
    attr.data.user.elf_program = elf_path.c_str();
    attr.slice_cycles = 20000;
    attr.misaligned_ok = true;
    attr.passes_off = passes_off;
    attr.jit = compiled;
    attr.jit_threshold = 0;
    rv_state *rv = rv_new(&attr);
    EXPECT_NE(rv, nullptr) << elf_path;
    if (!rv) return end;
    rv->io.read_word = read_guest<uint32_t>;
    rv->io.read_half = read_guest<uint16_t>;
    rv->io.read_byte = read_guest<uint8_t>;
    rv->io.write_word = write_guest<uint32_t>;
    rv->io.write_half = write_guest<uint16_t>;
    rv->io.write_byte = write_guest<uint8_t>;
    rv->io.ebreak_hook = guest_ebreak;
    rv->io.ecall_hook = guest_stop;
    rv->io.trap_hook = guest_stop;
    prev_block = nullptr;
    // A program that jumps off its code logs a fatal line; not part of the comparison.
    testing::internal::CaptureStdout();
    while (!rv->halt && rv->cycle_count < GUEST_CYCLE_LIMIT) {
        rv_run_slice(rv);
        note_fused_kinds(rv, &end.fused_kinds);
    }
    testing::internal::GetCapturedStdout();
    end.ended = rv->halt;
    std::copy(rv->X, rv->X + 32, end.X);
    std::copy(rv->F, rv->F + 32, end.F);
    end.fcsr = rv->fcsr;
    end.pc = rv->PC;
    end.cycles = rv->cycle_count;
    map_destroy(attr.fd_map);
    rv_translator_free(rv);
    memory_destroy(attr.mem);
    std::free(rv);
    prev_block = nullptr;
    current_run = nullptr;
    return end;
}

void expect_same_end(const guest_end &with, const guest_end &other) {
    EXPECT_EQ(with.ended, other.ended);
    EXPECT_EQ(with.cycles, other.cycles);
    EXPECT_EQ(with.pc, other.pc);
    for (int r = 0; r < 32; r++) {
        EXPECT_EQ(with.X[r], other.X[r]) << "x" << r;
        EXPECT_EQ(with.F[r], other.F[r]) << "f" << r;
    }
    EXPECT_EQ(with.fcsr, other.fcsr);
    EXPECT_EQ(with.serial, other.serial);
}

TEST(PassesGuestHart, EveryImageEndsInTheSameStateWithoutThePasses) {
    for (const std::string &name : guest_images()) {
        if (HOST_TIME_IMAGES.count(name)) continue;
        SCOPED_TRACE(name);
        const std::string elf = std::string(VELTRIN_GUEST_DIR) + "/" + name + ".elf";
        const guest_end with = run_on_hart(elf, false);
        const guest_end without = run_on_hart(elf, true);
        EXPECT_TRUE(without.fused_kinds.empty());
        if (!with.ended && !without.ended) continue;  // waits for input forever
        expect_same_end(with, without);
    }
}

// With the passes, interpreted and with every block compiled. A program that
// does not end compiled is left out (PassesGuest compares how such runs go),
// so that no interpreted run waits out the cycle limit.
TEST(PassesGuestHart, EveryImageEndsInTheSameStateCompiled) {
    for (const std::string &name : guest_images()) {
        if (HOST_TIME_IMAGES.count(name)) continue;
        SCOPED_TRACE(name);
        const std::string elf = std::string(VELTRIN_GUEST_DIR) + "/" + name + ".elf";
        const guest_end compiled = run_on_hart(elf, false, true);
        if (!compiled.ended) continue;
        expect_same_end(run_on_hart(elf, false), compiled);
    }
}

// The program shaped for the passes really meets them: every fused kind that
// translation can form from its code, with a fold in front of each loop.
TEST(PassesGuestHart, ShapedProgramFormsTheFusedKinds) {
    const guest_end end = run_on_hart(std::string(VELTRIN_GUEST_DIR) + "/passes.elf", false);
    EXPECT_TRUE(end.ended);
    for (uint16_t kind : {INSN_FUSE1, INSN_FUSE2, INSN_FUSE3, INSN_FUSE4, INSN_FUSE5, INSN_FUSE7, INSN_FUSE9,
                          INSN_FUSE10, INSN_FUSE11, INSN_FUSE12})
        EXPECT_TRUE(end.fused_kinds.count(kind)) << insn_names[kind];
}

}  // namespace

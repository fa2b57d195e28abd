// The compiling tier against the interpreter: programs run with every block
// compiled at its first entry must leave the hart, memory, the counts at
// every slice end and every callback, and the trap reports exactly as the
// interpreter alone leaves them, at each of the rare paths the compiled code
// hands to the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fp32_host.h"
#include "jit.h"
#include "memory_hart.h"

using namespace rvasm;

namespace {

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x8000;
constexpr uint32_t BAND = 0xC000;  // the watched range of the cases that watch one
constexpr uint32_t BAND_BYTES = 0x100;

// One call of a memory callback: what it touched and the count and PC the
// hart showed it (the values of the chain's start).
struct callback_call {
    uint32_t addr;
    uint64_t cycle_count;
    uint32_t pc;
    bool operator==(const callback_call &) const = default;
};

struct outcome {
    uint32_t X[32], F[32], fcsr, pc, mcause, mtval;
    uint64_t cycles;
    int traps, ecalls;
    std::vector<uint64_t> slice_ends;  // the count after each slice
    std::vector<callback_call> calls;
    std::vector<uint8_t> ram;
    bool operator==(const outcome &) const = default;
};

struct code_part {
    uint32_t at;
    std::vector<uint32_t> words;
};

// The RAM window for a stretch of slices: the bytes open from 0, and those
// watched from BAND.
struct window_phase {
    uint32_t size;
    uint32_t watch_size;
};
constexpr int PHASE_SLICES = 8;

struct program_case {
    std::string name;
    std::vector<code_part> code;                   // the first part is entered
    std::vector<std::pair<uint8_t, uint32_t>> regs;  // registers set before the run
    bool misaligned_ok = true;
    uint32_t watch_size = 0;  // bytes watched from BAND
    // The window of each PHASE_SLICES slices in turn, the last one to the
    // end (none: RAM_BYTES open and watch_size watched throughout).
    std::vector<window_phase> phases = {};
};

class CompiledAgainstInterpreted : public MemoryHart {
public:
    std::vector<callback_call> calls;

    void SetUp() override {
        MemoryHart::SetUp();
        on_store = [](MemoryHart *h, uint32_t a) { static_cast<CompiledAgainstInterpreted *>(h)->note(a); };
        rv.io.read_word = [](rv_state *, uint32_t a) { return self_jit()->note(a), self->word_at(a); };
        rv.io.read_half = [](rv_state *, uint32_t a) { return self_jit()->note(a), uint16_t(self->word_at(a)); };
        rv.io.read_byte = [](rv_state *, uint32_t a) { return self_jit()->note(a), uint8_t(self->word_at(a)); };
    }

    static CompiledAgainstInterpreted *self_jit() { return static_cast<CompiledAgainstInterpreted *>(self); }
    void note(uint32_t a) { calls.push_back({a, rv.cycle_count, rv.PC}); }

    outcome run(const program_case &c, bool jit, uint32_t threshold = 0) {
        reset_hart();
        std::fill(ram.begin(), ram.end(), 0);
        for (const code_part &part : c.code) put(part.at, part.words);
        for (uint32_t i = 0; i < 64; i++) put(DATA + 4 * i, {0x01020304u * (i + 1)});
        std::memset(rv.F, 0, sizeof rv.F);
        rv.fcsr = 0;
        rv.mcause = rv.mtval = 0;
        rv.X[SP] = DATA;
        for (auto [reg, value] : c.regs) rv.X[reg] = value;
        rv.ram = {ram.data(), RAM_BYTES, BAND, c.watch_size};
        attr.misaligned_ok = c.misaligned_ok;
        attr.slice_cycles = 997;
        attr.jit = jit;
        attr.jit_threshold = threshold;
        calls.clear();
        outcome o{};
        rv.PC = c.code.front().at;
        for (int i = 0; i < 400 && !rv.halt && traps == 0; i++) {
            if (!c.phases.empty()) {
                const window_phase &phase = c.phases[std::min(size_t(i / PHASE_SLICES), c.phases.size() - 1)];
                rv.ram.size = phase.size;
                rv.ram.watch_size = phase.watch_size;
            }
            rv_run_slice(&rv);
            o.slice_ends.push_back(rv.cycle_count);
        }
        std::copy(rv.X, rv.X + 32, o.X);
        std::copy(rv.F, rv.F + 32, o.F);
        o.fcsr = rv.fcsr;
        o.pc = rv.PC;
        o.mcause = rv.mcause;
        o.mtval = rv.mtval;
        o.cycles = rv.cycle_count;
        o.traps = traps;
        o.ecalls = ecalls;
        o.calls = calls;
        o.ram = ram;
        return o;
    }

    // Blocks in the map that run compiled code.
    int compiled_blocks() const {
        int n = 0;
        for (uint32_t i = 0; i < rv.block_map.capacity; i++)
            if (const block *b = rv.block_map.map[i]) n += b->first_exec->handler != b->entry_handler;
        return n;
    }

    // Every block compiled when placed, and blocks compiled once hot with
    // the blocks their links lead to (which then go on into each other).
    void expect_same(const program_case &c) {
        SCOPED_TRACE(c.name);
        const outcome interpreted = run(c, false);
        for (uint32_t threshold : {0u, 3u}) {
            SCOPED_TRACE(testing::Message() << "threshold " << threshold);
            const outcome compiled = run(c, true, threshold);
            if (threshold == 0) EXPECT_GT(compiled_blocks(), 0) << "nothing was compiled";
            expect_equal(interpreted, compiled);
        }
    }

    void expect_equal(const outcome &interpreted, const outcome &compiled) {
        for (int r = 0; r < 32; r++) EXPECT_EQ(interpreted.X[r], compiled.X[r]) << "x" << r;
        for (int r = 0; r < 32; r++) EXPECT_EQ(interpreted.F[r], compiled.F[r]) << "f" << r;
        EXPECT_EQ(interpreted.fcsr, compiled.fcsr);
        EXPECT_EQ(interpreted.cycles, compiled.cycles);
        EXPECT_EQ(interpreted.pc, compiled.pc);
        EXPECT_EQ(interpreted.traps, compiled.traps);
        EXPECT_EQ(interpreted.mcause, compiled.mcause);
        EXPECT_EQ(interpreted.mtval, compiled.mtval);
        EXPECT_EQ(interpreted.slice_ends, compiled.slice_ends);
        EXPECT_EQ(interpreted.calls.size(), compiled.calls.size());
        EXPECT_TRUE(interpreted.calls == compiled.calls) << "the callbacks saw other addresses or counts";
        EXPECT_TRUE(interpreted.ram == compiled.ram) << "memory differs";
    }
};

// A program at CODE.
program_case at_code(std::string name, std::vector<uint32_t> words, std::vector<std::pair<uint8_t, uint32_t>> regs = {},
                     bool misaligned_ok = true, uint32_t watch_size = 0) {
    return {std::move(name), {{CODE, std::move(words)}}, std::move(regs), misaligned_ok, watch_size};
}

// Each load and store width, alone in its block after the address is set.
struct access_kind {
    const char *name;
    uint32_t word;  // the access, based on t1
};
const access_kind ACCESS_KINDS[] = {
    {"lb", lb(A0, 0, T1)},   {"lh", lh(A0, 0, T1)},   {"lw", lw(A0, 0, T1)}, {"lbu", lbu(A0, 0, T1)},
    {"lhu", lhu(A0, 0, T1)}, {"sb", sb(A2, 0, T1)},   {"sh", sh(A2, 0, T1)}, {"sw", sw(A2, 0, T1)},
    {"flw", flw(1, 0, T1)},  {"fsw", fsw(2, 0, T1)},
};

// The accesses at addr: plain after the address is set, and as the passes
// fuse or carry them after a lui of the address.
std::vector<program_case> accesses_at(const std::string &what, uint32_t addr, bool misaligned_ok, uint32_t watch = 0) {
    std::vector<program_case> cases;
    for (const access_kind &k : ACCESS_KINDS) {
        const std::string name = what + ": " + k.name + " at " + std::to_string(addr);
        cases.push_back(at_code(name, {addi(A3, A3, 1), k.word, addi(A3, A3, 1), ebreak()},
                                {{T1, addr}, {A2, 0xA1B2C3D4}}, misaligned_ok, watch));
        cases.push_back(at_code(name + " after li", program({li(T1, addr), {k.word, k.word, ebreak()}}),
                                {{A2, 0x5566}}, misaligned_ok, watch));
    }
    return cases;
}

TEST_F(CompiledAgainstInterpreted, AccessesAtTheEdgesOfTheRamWindow) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    for (uint32_t addr : {RAM_BYTES - 4, RAM_BYTES - 3, RAM_BYTES - 2, RAM_BYTES - 1, RAM_BYTES, 0xFFFFFFFCu, 0u})
        for (const program_case &c : accesses_at("RAM edge", addr, true)) expect_same(c);
    // Base and offset whose sum wraps past the top of the address space,
    // into RAM and just short of it.
    for (bool misaligned_ok : {false, true})
        for (uint32_t base : {0xFFFFFFFCu, 0xFFFFFFFFu, 0xFFFFFFF0u})
            expect_same(at_code("wrapping address from " + std::to_string(base),
                                {lw(A0, 8, T1), sb(A2, 2, T1), lhu(A1, 6, T1), sw(A2, 4, T1), lbu(A4, 1, T1), ebreak()},
                                {{T1, base}, {A2, 0x11223344}}, misaligned_ok));
}

TEST_F(CompiledAgainstInterpreted, StoresIntoAndAroundTheWatchedBand) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    for (uint32_t addr : {BAND - 4, BAND - 2, BAND - 1, BAND, BAND + BAND_BYTES - 2, BAND + BAND_BYTES - 1, BAND + BAND_BYTES})
        for (const program_case &c : accesses_at("band", addr, true, BAND_BYTES)) expect_same(c);
    // A loop filling the band by word runs and bytes, across several slices.
    expect_same(at_code("filling loop",
                        {sw(A2, 0, T1), sw(A2, 4, T1), sw(A2, 8, T1), sb(A2, 12, T1), addi(T1, T1, 13),
                         addi(T0, T0, -1), bne(T0, ZERO, -24), ebreak()},
                        {{T1, BAND - 40}, {T0, 30}, {A2, 0x11223344}}, true, BAND_BYTES));
}

TEST_F(CompiledAgainstInterpreted, MisalignedAccessesOfEveryWidth) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    for (bool misaligned_ok : {false, true}) {
        for (uint32_t offset : {1u, 2u, 3u})
            for (const program_case &c : accesses_at(misaligned_ok ? "misaligned allowed" : "misaligned traps",
                                                     DATA + offset, misaligned_ok))
                expect_same(c);
        const std::vector<program_case> fused = {
            at_code("lw run, third member misaligned", {lw(A0, 0, SP), lw(A1, 4, SP), lw(A2, 6, SP), lw(A3, 8, SP), ebreak()},
                    {}, misaligned_ok),
            at_code("sw run, second member misaligned", {sw(A0, 0, SP), sw(A1, 5, SP), sw(A2, 8, SP), ebreak()},
                    {{A0, 1}, {A1, 2}, {A2, 3}}, misaligned_ok),
            at_code("lw and advance", {lw(A0, 2, A1), addi(A1, A1, 4), ebreak()}, {{A1, DATA}}, misaligned_ok),
            at_code("carried load before a branch", {lw(A0, 2, SP), beq(A0, ZERO, 8), addi(A4, A4, 1), ebreak()}, {},
                    misaligned_ok),
            at_code("absolute load and store", program({{lui(T0, DATA >> 12), lw(A0, 6, T0), lui(T2, DATA >> 12),
                                                         sw(A3, 10, T2), ebreak()}}),
                    {{A3, 77}}, misaligned_ok),
        };
        for (const program_case &c : fused) expect_same(c);
    }
}

TEST_F(CompiledAgainstInterpreted, TrapsInsideCompiledChains) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    // t2 = sp + (t0 >> 4): odd from the sixteenth pass on, where lh traps.
    expect_same(at_code("misaligned load after chained passes",
                        {addi(T0, T0, 1), srli(T1, T0, 4), add(T2, SP, T1), lbu(A0, 0, T2), lh(A1, 0, T2),
                         add(A2, A2, A1), bne(T0, T3, -24), ebreak()},
                        {{T3, 100}}, false));
    // Passes through a call until t0 reaches 16, then a jalr to a misaligned target.
    expect_same(at_code("misaligned jalr target",
                        {addi(T0, T0, 1), jal(RA, 28), andi(T1, T0, 16), addi(T4, T4, 1), bne(T1, ZERO, 8),
                         jal(ZERO, -20), jalr(ZERO, 0, T5), ebreak(), addi(A0, A0, 5), jalr(ZERO, 0, RA)},
                        {{T5, CODE + 2}}, false));
    // A store in a counted loop, misaligned by 2 once t3 (counting down from
    // 40) has bit 4 set.
    expect_same(at_code("misaligned store in a counted loop",
                        {andi(T1, T3, 16), srli(T1, T1, 3), add(T2, SP, T1), add(T2, T2, T0), sb(T0, 0, T2),
                         sw(T0, 0, T2), addi(T0, T0, 4), addi(T3, T3, -1), bne(T3, ZERO, -32), ebreak()},
                        {{T3, 40}}, false));
    expect_same(at_code("misaligned branch target", {addi(T0, T0, 1), bne(T0, T3, -4), beq(T0, T3, 6), ebreak()},
                        {{T3, 50}}, false));
}

// f at 0x1100 adds 1 to a0 and returns; it is called three times, rewritten
// to add 100 without FENCE.I and called three times (still adding 1, as the
// translation stays), then called three times after FENCE.I.
TEST_F(CompiledAgainstInterpreted, StoreIntoACompiledBlockWithoutThenWithFenceI) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    constexpr uint32_t F = 0x1100;
    std::vector<uint32_t> main;
    auto call_f = [&] { main.push_back(jal(RA, int32_t(F - (CODE + 4 * uint32_t(main.size()))))); };
    for (int i = 0; i < 3; i++) call_f();
    main.push_back(sw(T1, 0, T3));
    for (int i = 0; i < 3; i++) call_f();
    main.push_back(fence_i());
    for (int i = 0; i < 3; i++) call_f();
    main.push_back(ebreak());
    program_case c{"rewritten function", {{CODE, main}, {F, {addi(A0, A0, 1), jalr(ZERO, 0, RA)}}},
                   {{T1, addi(A0, A0, 100)}, {T3, F}}};
    expect_same(c);
    EXPECT_EQ(rv.X[A0], 306u);
}

// Code compiled while the window was open keeps serving the guest exactly
// when the window changes under it (the band watched, then the window
// closed, as a debugger's watchpoints close it, then open again).
TEST_F(CompiledAgainstInterpreted, CodeCompiledForOneWindowRunsOnInAnother) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    program_case c = at_code("a loop storing into the band and loading from it",
                             {addi(T0, T0, 8), andi(T0, T0, 0xF8), add(T1, T2, T0), sw(A2, 0, T1), lw(A3, 4, T1),
                              add(A4, A4, A3), addi(T3, T3, -1), bne(T3, ZERO, -28), ebreak()},
                             {{T2, BAND}, {T3, 4000}, {A2, 0x01020304}});
    c.phases = {{RAM_BYTES, 0}, {RAM_BYTES, BAND_BYTES}, {0, 0}, {RAM_BYTES, 0}};
    expect_same(c);
}

// Counts and slices: long loops over several slices, reading the counters
// as they go; calls and returns through the jalr target cache.
TEST_F(CompiledAgainstInterpreted, SliceEndsCountersAndCalls) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    expect_same(at_code("counter reads in a loop",
                        {addi(T2, T2, 4), csrrs(A0, 0xC00, ZERO), sw(A0, -4, T2), csrrs(A1, 0xC02, ZERO),
                         addi(T0, T0, -1), bne(T0, ZERO, -20), ebreak()},
                        {{T0, 200}, {T2, DATA}}));
    expect_same(at_code("a loop over many slices", {addi(A0, A0, 3), xor_(A1, A1, A0), addi(T0, T0, -1),
                                                    bne(T0, ZERO, -12), ebreak()},
                        {{T0, 3000}}));
    expect_same(at_code("calls and returns",
                        {jal(RA, 20), addi(T0, T0, -1), bne(T0, ZERO, -8), ebreak(), ebreak(), addi(A0, A0, 3),
                         slli(A1, A0, 2), jalr(ZERO, 0, RA)},
                        {{T0, 500}}));
    expect_same(at_code("a loop closed by jal", {addi(A0, A0, 1), beq(A0, T0, 8), jal(ZERO, -8), ebreak()},
                        {{T0, 5000}}));
    // Two loops naming other registers, compiled apart, both calling f (at
    // the twelfth word), which the first compiled: code holding one set of
    // registers goes on into code holding another and returns.
    expect_same(at_code("two loops calling one function",
                        {addi(T0, T0, 1), add(T1, T1, T0), jal(RA, 40), bne(T0, T4, -12), addi(S1, S1, 1),
                         add(S2, S2, S1), xor_(S3, S3, S2), jal(RA, 20), add(S4, S4, S3), bne(S1, S5, -20), ebreak(),
                         ebreak(), add(T1, T1, S1), add(S6, S6, T1), jalr(ZERO, 0, RA)},
                        {{T4, 300}, {S5, 300}}));
}

// The integer operations at their edge values, compiled against interpreted.
TEST_F(CompiledAgainstInterpreted, IntegerOperationsAtTheirEdges) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    const std::vector<std::pair<uint8_t, uint32_t>> values = {
        {A0, 0x80000000}, {A1, 0xFFFFFFFF}, {A2, 0}, {A3, 7}, {A4, 33}, {A5, 0x12345678}, {A6, 0xFFFFFFF9}};
    const std::vector<uint32_t> ops = {
        div(S2, A0, A1),   rem(S3, A0, A1),    div(S4, A3, A2),    divu(S5, A3, A2),  rem(S6, A3, A2),
        remu(S7, A3, A2),  mulh(S8, A0, A1),   mulhsu(S9, A1, A5), mulhu(S10, A1, A1), sll(S11, A5, A4),
        srl(T3, A0, A4),   sra(T4, A0, A4),    slt(T5, A0, A3),    sltu(T6, A0, A3),  div(T0, A6, A3),
        rem(T1, A6, A3),   divu(T2, A6, A3),   remu(S0, A6, A3),   mul(S1, A5, A6),   sub(A7, A2, A0),
        sltiu(RA, A2, -1), srai(GP, A0, 31),   xori(TP, A5, -1),   slti(A2, A6, -6),  mulh(A4, A6, A6),
        // Destinations held in host registers, also as a source.
        add(A0, A1, A0),   sub(A1, A1, A1),    xor_(A2, A3, A2),   srai(A3, A3, 5),   slli(A4, A5, 3),
        or_(SP, A0, SP),   andi(A5, A5, 0x7F0), addi(S0, ZERO, -9), and_(A0, A0, A6),  sub(A3, ZERO, A3)};
    // Each operation alone, then all in one block.
    for (uint32_t op : ops) expect_same(at_code("operation " + std::to_string(op), {op, ebreak()}, values));
    expect_same(at_code("all operations", program({ops, {ebreak()}}), values));
}

// Float kinds through compiled code, in static and dynamic rounding modes,
// with flags accruing and the rounding mode changed between passes.
TEST_F(CompiledAgainstInterpreted, FloatKindsRoundAndAccrueAsInterpreted) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    const std::vector<uint32_t> body = {
        fcvt_s_w(1, A0, 7), fcvt_s_w(2, A1, 0), fdiv_s(3, 1, 2, 7), fadd_s(4, 3, 1, 1), fmul_s(5, 4, 3, 7),
        fsqrt_s(6, 5, 0),   fmadd_s(7, 6, 5, 4, 7), fcvt_w_s(A2, 7, 7), fmv_x_w(A3, 7), fsw(7, 0, T2),
        flw(8, 0, T2),      addi(T2, T2, 4),  addi(A0, A0, 7), csrrw(ZERO, 0x003, T4), addi(T4, T4, 0x20),
        addi(T0, T0, -1),   bne(T0, ZERO, -64), ebreak()};
    expect_same(at_code("float loop", body, {{A0, 1}, {A1, 3}, {T0, 40}, {T2, DATA}}));
}

// A run of float operations in static and dynamic modes, with results the
// host's SSE unit gives and results it cannot (a subnormal, an underflow),
// the compares with NaNs and signed zeros, sign injections and moves, the
// mode changed between passes; with the host's unit and without it.
TEST_F(CompiledAgainstInterpreted, FloatRunsMixingModesAndTheHostsLimits) {
    if (!jit_built_in()) GTEST_SKIP() << "no compiling tier in this build";
    std::vector<uint32_t> words;
    const std::pair<uint32_t, uint32_t> values[] = {{1, 0x3F800000}, {2, 0x40400000}, {3, 0x00800001},
                                                    {4, 0x7F800001}, {5, 0x7FC00000}, {6, 0x80000000}};
    for (auto [reg, bits] : values) words = program({words, li(T1, bits), {fmv_w_x(reg, T1)}});
    const std::vector<uint32_t> loop = {
        fdiv_s(7, 1, 2, 0),    fadd_s(8, 7, 1, 1),   fmul_s(9, 8, 7, 2),    fsub_s(10, 9, 1, 3),
        fadd_s(11, 10, 2, 7),  fmul_s(12, 3, 7, 7),  fadd_s(13, 12, 1, 0),  fmul_s(14, 3, 3, 7),
        fmadd_s(17, 7, 2, 1, 7), fcmp_s(A2, 4, 1, 2), fcmp_s(A3, 5, 1, 1),  fcmp_s(A4, 1, 2, 0),
        fcmp_s(A5, 6, 0, 2),   fsgnj_s(15, 1, 6, 1), fsgnj_s(16, 6, 6, 2),  fmv_x_w(A6, 11),
        fadd_s(18, 17, 11, 7), sw(A6, 0, T2),        addi(T2, T2, 4),       csrrw(ZERO, 0x003, T4),
        addi(T4, T4, 0x20),    addi(T0, T0, -1)};
    words = program({words, loop, {bne(T0, ZERO, -4 * int32_t(loop.size())), ebreak()}});
    const program_case c = at_code("float run", words, {{T0, 12}, {T2, DATA}});
    for (bool host : {true, false}) {
        SCOPED_TRACE(host ? "with the host's unit" : "software alone");
        const bool was = fp32_host_enabled;
        fp32_host_enabled = host && was;
        expect_same(c);
        fp32_host_enabled = was;
    }
}

}  // namespace

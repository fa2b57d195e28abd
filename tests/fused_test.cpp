// The fused handlers: hand-built records for their endings, counts and traps,
// and whole blocks run with and without the passes, which must leave the hart
// and memory in the same state.
#include <gtest/gtest.h>

#include "memory_hart.h"

using namespace rvasm;

namespace {

class Fused : public MemoryHart {
public:
    // A run record whose members are the decoded words.
    ir_record *fused_run(uint16_t kind, uint32_t pc, const std::vector<uint32_t> &words) {
        block *members = decoded_block(pc, words);
        auto *group = static_cast<group_entry *>(pool_alloc_zeroed(rv.group_pool));
        int n = 0;
        for (const ir_record *m = members->first_record; m; m = m->next)
            group[n++] = {m->imm, m->rd, m->rs1, m->rs2, m->opcode, m->rm};
        const ir_record *lead = members->first_record;
        ir_record *r = record(kind, pc, lead->imm, lead->rd, lead->rs1, lead->rs2, n);
        r->group = group;
        return r;
    }
};

// ---- endings ----

struct countdown_case {
    const char *name;
    uint32_t count;          // a0 before the loop
    bool with_fallthrough;   // the exit link is set
    uint64_t slice_target;
    uint32_t a0, pc;         // after the chain
    uint64_t cycles;         // added by the chain
    bool taken;
};

// addi a0, a0, -1; bne a0, x0, back to itself, at 0x2000, linked to itself;
// the exit link leads to a lui a1 at 0x2008.
const countdown_case COUNTDOWNS[] = {
    {"leaves through the exit link", 5, true, UINT64_MAX, 0, 0x200C, 5 * 2 + 1, false},
    {"leaves to the step loop without one", 5, false, UINT64_MAX, 0, 0x2008, 5 * 2, false},
    {"stops following itself at the slice target", 5, true, 100 + 4, 3, 0x2000, 4, true},
};

TEST_F(Fused, CountedLoopRunsThroughItsLinks) {
    for (const countdown_case &c : COUNTDOWNS) {
        SCOPED_TRACE(c.name);
        reset_hart();
        const placed_block loop = placed(record(INSN_FUSE12, 0x2000, -1, A0, A0, 0, -4));
        const placed_block exit = placed(record(INSN_LUI, 0x2008, 0x77000, A1, 0, 0, 0));
        loop.links()->taken = loop.first();
        if (c.with_fallthrough) loop.links()->fallthrough = exit.first();
        rv.X[A0] = c.count;
        slice_target = c.slice_target;
        prev_pc = 0x2000;
        EXPECT_TRUE(loop.run(&rv, 100, 0x2000));
        EXPECT_EQ(rv.X[A0], c.a0);
        EXPECT_EQ(rv.PC, c.pc);
        EXPECT_EQ(rv.cycle_count, 100 + c.cycles);
        EXPECT_EQ(prev_taken, c.taken);
        EXPECT_EQ(rv.X[A1], c.with_fallthrough && !c.taken ? 0x77000u : 0u);
        EXPECT_EQ(prev_pc, c.with_fallthrough && !c.taken ? 0x2008u : 0x2000u);
    }
}

TEST_F(Fused, CountedLoopTrapsOnAMisalignedTarget) {
    ir_record *loop = record(INSN_FUSE12, 0x2000, -1, A0, A0, 0, -6);
    rv.X[A0] = 2;
    EXPECT_FALSE(run(loop, 7));
    EXPECT_EQ(traps, 1);
    EXPECT_EQ(rv.mcause, CAUSE_MISALIGNED_FETCH);
    EXPECT_EQ(rv.mtval, 0x2004u);  // the bne's address
    EXPECT_EQ(rv.PC, 0x1FFEu);     // the target
    EXPECT_EQ(rv.cycle_count, 9u);
    EXPECT_EQ(rv.X[A0], 1u);
    EXPECT_TRUE(prev_taken);
}

TEST_F(Fused, SystemCallReachesTheCallbackWithA7SetAndPCAtTheEcall) {
    ir_record *call = record(INSN_FUSE6, 0x3000, 93, A7, ZERO, 0, 0);
    rv.short_insn = true;
    EXPECT_TRUE(run(call, 40));
    EXPECT_EQ(ecalls, 1);
    EXPECT_EQ(ecall_a7, 93u);
    EXPECT_EQ(ecall_pc, 0x3004u);
    EXPECT_EQ(rv.cycle_count, 42u);
    EXPECT_FALSE(rv.short_insn);
    EXPECT_EQ(rv.PC, 0x3008u);  // where the callback sent it
}

// Run records never follow a link, even as the last record of their block.
TEST_F(Fused, RunsLeaveTheChainAtTheEndOfTheirBlock) {
    ir_record *run16 = fused_run(INSN_FUSE3, 0x5000, [] {
        std::vector<uint32_t> words;
        for (int i = 0; i < 16; i++) words.push_back(sw(A0, 4 * i, SP));
        return words;
    }());
    const placed_block block16 = placed(run16);
    const placed_block elsewhere = placed(record(INSN_LUI, 0x9000, 0x1000, A5, 0, 0, 0));
    block16.links()->taken = elsewhere.first();
    rv.X[SP] = 0x8000;
    rv.X[A0] = 0xABCD;
    EXPECT_TRUE(block16.run(&rv, 0, 0x5000));
    EXPECT_EQ(rv.PC, 0x5040u);
    EXPECT_EQ(rv.cycle_count, 16u);
    EXPECT_EQ(rv.X[A5], 0u);
    EXPECT_EQ(word_at(0x803C), 0xABCDu);
}

// A trap inside a run: the members before the faulting one keep their
// effects, the trap reports the record's own address and its whole count.
TEST_F(Fused, LoadRunTrapsWithTheRecordsAddressAndFullCount) {
    attr.misaligned_ok = false;
    put(0x800, {0x11, 0x22, 0x33, 0x44});
    ir_record *loads = fused_run(INSN_FUSE4, 0x4000, {lw(A0, 0, SP), lw(A1, 4, SP), lw(A2, 6, SP), lw(A3, 8, SP)});
    rv.X[SP] = 0x800;
    rv.X[A2] = rv.X[A3] = 0xEEEE;
    EXPECT_FALSE(run(loads, 50));
    EXPECT_EQ(rv.X[A0], 0x11u);
    EXPECT_EQ(rv.X[A1], 0x22u);
    EXPECT_EQ(rv.X[A2], 0xEEEEu);
    EXPECT_EQ(rv.X[A3], 0xEEEEu);
    EXPECT_EQ(traps, 1);
    EXPECT_EQ(rv.mcause, CAUSE_MISALIGNED_LOAD);
    EXPECT_EQ(rv.mtval, 0x806u);
    EXPECT_EQ(rv.PC, 0x4000u);
    EXPECT_EQ(rv.cycle_count, 54u);
}

// Pairs that translation never forms, because propagation folds them first.
TEST_F(Fused, PairsPropagationWouldHaveFolded) {
    ir_record *both = record(INSN_FUSE2, 0x6000, 0x12000, T0, T0, A0, 0);  // lui t0; add a0, t0, t0
    ir_record *constant = record(INSN_FUSE8, 0x6008, 0x1000, A1, 0, 0, -0x23);  // lui a1; addi a1, a1, -0x23
    both->next = constant;
    EXPECT_TRUE(run(both, 0));
    EXPECT_EQ(rv.X[T0], 0x12000u);
    EXPECT_EQ(rv.X[A0], 0x24000u);
    EXPECT_EQ(rv.X[A1], 0xFDDu);
    EXPECT_EQ(rv.PC, 0x6010u);
    EXPECT_EQ(rv.cycle_count, 4u);
}

// ---- blocks with and without the passes ----

struct hart_snapshot {
    uint32_t X[32];
    uint32_t pc;
    uint64_t cycles;
    uint32_t mcause, mtval;
    int traps, ecalls;
    std::vector<uint8_t> ram;

    bool operator==(const hart_snapshot &o) const {
        return std::equal(X, X + 32, o.X) && pc == o.pc && cycles == o.cycles && mcause == o.mcause &&
               mtval == o.mtval && traps == o.traps && ecalls == o.ecalls && ram == o.ram;
    }
};

struct program_case {
    const char *name;
    std::vector<uint32_t> words;  // at 0x1000, ending in ebreak
    uint16_t kind;                // a fused kind the passes must have formed
};

constexpr uint32_t DATA = 0x8000;  // sp and a1 point here; words 1, 2, 3 ... lie there

const program_case PROGRAMS[] = {
    {"lui run", {lui(A0, 1), lui(A1, 2), lui(A2, 0xFFFFF), ebreak()}, INSN_FUSE1},
    {"lui add", {lui(T0, 0x12), add(A0, A2, T0), ebreak()}, INSN_FUSE2},
    {"sw run", {sw(A2, 0, SP), sw(A3, 4, SP), sw(SP, 8, SP), ebreak()}, INSN_FUSE3},
    {"lw run reading its own results", {lw(A0, 0, SP), lw(SP, 4, SP), lw(A1, 0, SP), ebreak()}, INSN_FUSE4},
    {"lw run with a load into x0", {lw(ZERO, 0, SP), lw(A0, 0x100, ZERO), ebreak()}, INSN_FUSE4},
    {"shift run", {slli(A2, A2, 1), srai(A2, A2, 1), srli(A3, A2, 3), slli(A0, A3, 31), ebreak()}, INSN_FUSE5},
    {"system call", {lw(ZERO, 0, SP), addi(A7, ZERO, 93), ecall(), ebreak()}, INSN_FUSE6},
    {"addi run", {addi(A2, A2, 1), addi(A2, A2, 1), addi(A3, A2, -5), ebreak()}, INSN_FUSE7},
    // Longer than the runs with handlers of their own.
    {"long addi run",
     {addi(A2, A2, 1), addi(A3, A2, 2), addi(A2, A3, 3), addi(A3, A2, 4), addi(A2, A3, 5), addi(A4, A2, 6), ebreak()},
     INSN_FUSE7},
    {"long lw run", {lw(A0, 0, SP), lw(A2, 4, SP), lw(A3, 8, SP), lw(A4, 12, SP), lw(A5, 16, SP), ebreak()},
     INSN_FUSE4},
    {"lui lw", {lui(T0, DATA >> 12), lw(A0, 4, T0), lw(A2, -4, T0), ebreak()}, INSN_FUSE9},
    {"lui sw", {lui(T0, DATA >> 12), sw(A2, 8, T0), ebreak()}, INSN_FUSE10},
    {"lw and advance", {lw(A0, 0, A1), addi(A1, A1, 4), lw(ZERO, 0, A1), addi(A1, A1, 4), ebreak()}, INSN_FUSE11},
    // The first pass through the loop is folded (a4 is known there); the loop
    // block itself starts at the xor.
    {"countdown", {addi(A4, ZERO, 10), xor_(A2, A2, A3), addi(A4, A4, -1), bne(A4, ZERO, -8), ebreak()}, INSN_FUSE12},
    // Sums five words: lw + addi, add, then the loop step and test.
    {"summing loop",
     {addi(A4, ZERO, 5), lw(A2, 0, A1), addi(A1, A1, 4), add(A3, A3, A2), addi(A4, A4, -1), bne(A4, ZERO, -16),
      ebreak()},
     INSN_FUSE12},
};

class FusedAgainstSingle : public Fused {
public:
    // Runs the program from a fixed start state, with or without the passes.
    hart_snapshot run_program(const std::vector<uint32_t> &words, bool passes_off) {
        reset_hart();
        std::fill(ram.begin(), ram.end(), 0);
        put(0x1000, words);
        for (uint32_t i = 0; i < 16; i++) put(DATA + 4 * i, {i + 1});
        put(0x100, {0xCAFE});
        rv.X[SP] = rv.X[A1] = DATA;
        rv.X[A2] = 0x40000001;
        rv.X[A3] = 0x87654321;
        rv.ram = {window_bytes ? ram.data() : nullptr, window_bytes, 0, 0};
        attr.passes_off = passes_off;
        run_from(0x1000);
        hart_snapshot s{};
        std::copy(rv.X, rv.X + 32, s.X);
        s.pc = rv.PC;
        s.cycles = rv.cycle_count;
        s.mcause = rv.mcause;
        s.mtval = rv.mtval;
        s.traps = traps;
        s.ecalls = ecalls;
        s.ram = ram;
        return s;
    }

    // Bytes of RAM the hart reaches directly; 0: every access through the callbacks.
    uint32_t window_bytes = 0;

    bool translated_kind(uint16_t kind) const {
        for (uint32_t i = 0; i < rv.block_map.capacity; i++)
            if (const block *b = rv.block_map.map[i])
                for (const exec_record *r = b->first_exec; r; r = exec_next(r))
                    if (r->opcode == kind) return true;
        return false;
    }
};

TEST_F(FusedAgainstSingle, SameStateWithAndWithoutThePasses) {
    for (const program_case &c : PROGRAMS) {
        SCOPED_TRACE(c.name);
        const hart_snapshot single = run_program(c.words, true);
        EXPECT_FALSE(translated_kind(c.kind));
        const hart_snapshot passes = run_program(c.words, false);
        EXPECT_TRUE(translated_kind(c.kind)) << insn_names[c.kind];
        EXPECT_TRUE(rv.halt);
        EXPECT_TRUE(single == passes);
        for (int r = 0; r < 32; r++) EXPECT_EQ(single.X[r], passes.X[r]) << "x" << r;
        EXPECT_EQ(single.cycles, passes.cycles);
        EXPECT_EQ(single.pc, passes.pc);
    }
}

// Whether any translated record carries an operation of the kind.
bool carries_kind(const block_map &map, uint16_t kind) {
    for (uint32_t i = 0; i < map.capacity; i++)
        if (const block *b = map.map[i])
            for (const exec_record *r = b->first_exec; r; r = exec_next(r))
                if (r->handler == carrying_handler(kind, r->opcode)) return true;
    return false;
}

// Every operation a branch can carry before every branch kind, in a loop
// whose registers change each pass so that both outcomes occur, the taken
// side skipping a count; the same state as the single records, and a taken
// branch to a misaligned target traps alike.
TEST_F(FusedAgainstSingle, BranchesCarryingTheirOperationAgreeWithTheSingleRecords) {
    using encoder = uint32_t (*)(uint32_t rd, uint32_t rs1, int32_t imm_or_rs2);
    struct operation {
        uint16_t kind;
        encoder encode;
        int32_t second;  // immediate, or the register number
    };
    const operation operations[] = {
        {INSN_ADDI, [](uint32_t d, uint32_t a, int32_t i) { return addi(d, a, i); }, 0x35},
        {INSN_ANDI, [](uint32_t d, uint32_t a, int32_t i) { return andi(d, a, i); }, 0x7F3},
        {INSN_ORI, [](uint32_t d, uint32_t a, int32_t i) { return ori(d, a, i); }, 0x104},
        {INSN_XORI, [](uint32_t d, uint32_t a, int32_t i) { return xori(d, a, i); }, -3},
        {INSN_SLTI, [](uint32_t d, uint32_t a, int32_t i) { return slti(d, a, i); }, -0x400},
        {INSN_SLTIU, [](uint32_t d, uint32_t a, int32_t i) { return sltiu(d, a, i); }, 0x400},
        {INSN_SLLI, [](uint32_t d, uint32_t a, int32_t i) { return slli(d, a, uint32_t(i)); }, 3},
        {INSN_SRLI, [](uint32_t d, uint32_t a, int32_t i) { return srli(d, a, uint32_t(i)); }, 1},
        {INSN_SRAI, [](uint32_t d, uint32_t a, int32_t i) { return srai(d, a, uint32_t(i)); }, 2},
        {INSN_ADD, [](uint32_t d, uint32_t a, int32_t r) { return add(d, a, uint32_t(r)); }, A3},
        {INSN_SUB, [](uint32_t d, uint32_t a, int32_t r) { return sub(d, a, uint32_t(r)); }, A3},
        {INSN_AND, [](uint32_t d, uint32_t a, int32_t r) { return and_(d, a, uint32_t(r)); }, A3},
        {INSN_OR, [](uint32_t d, uint32_t a, int32_t r) { return or_(d, a, uint32_t(r)); }, A3},
        {INSN_XOR, [](uint32_t d, uint32_t a, int32_t r) { return xor_(d, a, uint32_t(r)); }, A3},
        {INSN_SLT, [](uint32_t d, uint32_t a, int32_t r) { return slt(d, a, uint32_t(r)); }, A3},
        {INSN_SLTU, [](uint32_t d, uint32_t a, int32_t r) { return sltu(d, a, uint32_t(r)); }, A3},
        {INSN_MUL, [](uint32_t d, uint32_t a, int32_t r) { return mul(d, a, uint32_t(r)); }, A3},
    };
    using branch_encoder = uint32_t (*)(uint32_t rs1, uint32_t rs2, int32_t offset);
    const branch_encoder branches[] = {beq, bne, blt, bge, bltu, bgeu};
    for (const operation &op : operations) {
        // Passes through the loop that fell through, over all six branches: both outcomes occur.
        uint32_t not_taken = 0;
        int misaligned_traps = 0;
        for (size_t i = 0; i < std::size(branches); i++) {
            const branch_encoder branch = branches[i];
            SCOPED_TRACE(testing::Message() << insn_names[op.kind] << " before " << insn_names[INSN_BEQ + i]);
            const std::vector<uint32_t> loop = {
                addi(A4, ZERO, 16),
                mul(A3, A3, A4),                   // 0x1004, the loop
                op.encode(A2, A2, op.second),
                branch(A2, A3, 8),                 // taken: over the count
                addi(A0, A0, 1),
                addi(A4, A4, -1),
                bne(A4, ZERO, -20),
                ebreak(),
            };
            const hart_snapshot single = run_program(loop, true);
            const hart_snapshot carried = run_program(loop, false);
            EXPECT_TRUE(carries_kind(rv.block_map, op.kind));
            EXPECT_TRUE(single == carried);
            not_taken += single.X[A0];
            // The same operation before the branch to .+6: a trap when taken.
            const std::vector<uint32_t> misaligned = {op.encode(A2, A2, op.second), branch(A2, A3, 6), ebreak()};
            const hart_snapshot single_trap = run_program(misaligned, true);
            EXPECT_TRUE(single_trap == run_program(misaligned, false));
            misaligned_traps += single_trap.traps;
        }
        EXPECT_GT(misaligned_traps, 0);
        EXPECT_GT(not_taken, 0u);
        EXPECT_LT(not_taken, 6 * 16u);
        // The same operation carried by each operation that carries one,
        // reading its result and writing over its sources.
        const operation carriers[] = {
            {INSN_ADD, [](uint32_t d, uint32_t a, int32_t r) { return add(d, a, uint32_t(r)); }, A2},
            {INSN_SUB, [](uint32_t d, uint32_t a, int32_t r) { return sub(d, a, uint32_t(r)); }, A2},
            {INSN_AND, [](uint32_t d, uint32_t a, int32_t r) { return and_(d, a, uint32_t(r)); }, A2},
            {INSN_OR, [](uint32_t d, uint32_t a, int32_t r) { return or_(d, a, uint32_t(r)); }, A2},
            {INSN_XOR, [](uint32_t d, uint32_t a, int32_t r) { return xor_(d, a, uint32_t(r)); }, A2},
            {INSN_MUL, [](uint32_t d, uint32_t a, int32_t r) { return mul(d, a, uint32_t(r)); }, A2},
            {INSN_ADDI, [](uint32_t d, uint32_t a, int32_t i) { return addi(d, a, i); }, -7},
            {INSN_ANDI, [](uint32_t d, uint32_t a, int32_t i) { return andi(d, a, i); }, 0x3F0},
            {INSN_SLLI, [](uint32_t d, uint32_t a, int32_t i) { return slli(d, a, uint32_t(i)); }, 5},
            {INSN_SRLI, [](uint32_t d, uint32_t a, int32_t i) { return srli(d, a, uint32_t(i)); }, 7},
        };
        for (const operation &carrier : carriers) {
            SCOPED_TRACE(testing::Message() << insn_names[op.kind] << " carried by " << insn_names[carrier.kind]);
            const std::vector<uint32_t> words = {
                op.encode(A2, A2, op.second), carrier.encode(A3, A2, carrier.second),
                op.encode(A4, A3, op.second), carrier.encode(A2, A4, carrier.second), ebreak(),
            };
            const hart_snapshot single = run_program(words, true);
            const hart_snapshot carried = run_program(words, false);
            // Shifts among shifts and addi among addi form runs instead.
            const auto is_shift = [](uint16_t k) { return k == INSN_SLLI || k == INSN_SRLI || k == INSN_SRAI; };
            const bool run = (op.kind == INSN_ADDI && carrier.kind == INSN_ADDI) ||
                             (is_shift(op.kind) && is_shift(carrier.kind));
            EXPECT_EQ(carries_kind(rv.block_map, op.kind), !run);
            EXPECT_TRUE(single == carried);
        }
    }
}

// A constant carried by every carrier kind, as a lui and as the two
// instructions of a 32-bit constant: by the operations, whose sources are
// registers the block does not know (so that nothing folds), and by the six
// branches on the constant against a changing register, both outcomes and a
// taken branch to a misaligned target included; the same state as the
// single records.
TEST_F(FusedAgainstSingle, ConstantsCarriedByEveryCarrierAgreeWithTheSingleRecords) {
    struct constant_form {
        uint16_t kind;  // what the carrier carries
        std::vector<uint32_t> (*load)(uint32_t rd, uint32_t upper);
    };
    const constant_form forms[] = {
        {INSN_LUI, [](uint32_t d, uint32_t upper) { return std::vector<uint32_t>{lui(d, upper)}; }},
        {INSN_FUSE8, [](uint32_t d, uint32_t upper) { return std::vector<uint32_t>{lui(d, upper), addi(d, d, -0x123)}; }},
    };
    using encoder = uint32_t (*)(uint32_t rd, uint32_t rs1, uint32_t rs2);
    const encoder carriers[] = {
        add, sub, and_, or_, xor_, mul,
        [](uint32_t d, uint32_t a, uint32_t) { return addi(d, a, -7); },
        [](uint32_t d, uint32_t a, uint32_t) { return andi(d, a, 0x3F0); },
        [](uint32_t d, uint32_t a, uint32_t) { return slli(d, a, 5); },
        [](uint32_t d, uint32_t a, uint32_t) { return srli(d, a, 7); },
    };
    using branch_encoder = uint32_t (*)(uint32_t rs1, uint32_t rs2, int32_t offset);
    const branch_encoder branches[] = {beq, bne, blt, bge, bltu, bgeu};
    for (const constant_form &form : forms) {
        SCOPED_TRACE(insn_names[form.kind]);
        const int32_t length = int32_t(form.load(A2, 1).size());
        for (const encoder carrier : carriers) {
            // The carrier reads the constant, or writes over it, or neither.
            const std::vector<uint32_t> words = program({form.load(A2, 0xABCDE), {carrier(A3, A5, A2)},
                                                         form.load(A4, 0x80000), {carrier(A4, A4, A5)},
                                                         form.load(A1, 0x12345), {carrier(A0, A5, A3), ebreak()}});
            const hart_snapshot single = run_program(words, true);
            EXPECT_TRUE(single == run_program(words, false));
            EXPECT_TRUE(carries_kind(rv.block_map, form.kind));
        }
        int misaligned_traps = 0;
        for (size_t i = 0; i < std::size(branches); i++) {
            SCOPED_TRACE(testing::Message() << "before " << insn_names[INSN_BEQ + i]);
            const std::vector<uint32_t> loop = program({
                {addi(A4, ZERO, 16), mul(A3, A3, A4)},  // 0x1004, the loop
                form.load(A2, 0x7FFFF),
                {branches[i](A2, A3, 8),  // taken: over the count
                 addi(A0, A0, 1), addi(A4, A4, -1), bne(A4, ZERO, -16 - 4 * length), ebreak()},
            });
            const hart_snapshot single = run_program(loop, true);
            EXPECT_TRUE(single == run_program(loop, false));
            EXPECT_TRUE(carries_kind(rv.block_map, form.kind));
            const std::vector<uint32_t> misaligned = program({form.load(A2, 0x7FFFF), {branches[i](A2, A3, 6), ebreak()}});
            const hart_snapshot single_trap = run_program(misaligned, true);
            EXPECT_TRUE(single_trap == run_program(misaligned, false));
            misaligned_traps += single_trap.traps;
        }
        EXPECT_GT(misaligned_traps, 0);
    }
}

// A branch carrying the load before it, for every load kind and branch kind:
// aligned and misaligned addresses (misaligned loads refused or allowed),
// inside the RAM window, outside it and straddling its end, and a taken
// branch to a misaligned target; the same state as the single records, and
// a trap reports the load with the cycles up to it alone.
TEST_F(FusedAgainstSingle, BranchesCarryingTheirLoadAgreeWithTheSingleRecords) {
    using load_encoder = uint32_t (*)(uint32_t rd, int32_t imm, uint32_t rs1);
    struct load_kind {
        uint16_t kind;
        load_encoder encode;
    };
    const load_kind loads[] = {
        {INSN_LB, lb},
        {INSN_LH, [](uint32_t d, int32_t i, uint32_t a) { return i_type(i, a, 1, d, OP_LOAD); }},
        {INSN_LW, lw},
        {INSN_LBU, lbu},
        {INSN_LHU, [](uint32_t d, int32_t i, uint32_t a) { return i_type(i, a, 5, d, OP_LOAD); }},
    };
    using branch_encoder = uint32_t (*)(uint32_t rs1, uint32_t rs2, int32_t offset);
    const branch_encoder branches[] = {beq, bne, blt, bge, bltu, bgeu};
    // The window ends inside the data: offset 8 straddles its end, 12 lies beyond.
    const uint32_t windows[] = {0, DATA + 10};
    const int32_t offsets[] = {0, 1, 2, 8, 12};
    int traps_seen = 0;
    for (const load_kind &load : loads)
        for (size_t b = 0; b < std::size(branches); b++)
            for (const uint32_t window : windows)
                for (const int32_t offset : offsets)
                    for (const bool misaligned_ok : {false, true}) {
                        SCOPED_TRACE(testing::Message() << insn_names[load.kind] << " before " << insn_names[INSN_BEQ + b]
                                                        << ", window " << window << ", offset " << offset);
                        window_bytes = window;
                        attr.misaligned_ok = misaligned_ok;
                        const std::vector<uint32_t> words = {
                            addi(A3, ZERO, 2), load.encode(A2, offset, A1), branches[b](A2, A3, 8),
                            addi(A0, A0, 1),   load.encode(A4, offset, A1), branches[b](A3, A4, 6),
                            ebreak(),
                        };
                        const hart_snapshot single = run_program(words, true);
                        const hart_snapshot carried = run_program(words, false);
                        EXPECT_TRUE(carries_kind(rv.block_map, load.kind));
                        EXPECT_TRUE(single == carried);
                        EXPECT_EQ(single.cycles, carried.cycles);
                        EXPECT_EQ(single.pc, carried.pc);
                        traps_seen += single.traps;
                    }
    window_bytes = 0;
    attr.misaligned_ok = false;
    EXPECT_GT(traps_seen, 0);
}

struct trap_case {
    const char *name;
    std::vector<uint32_t> words;  // at 0x1000
    uint32_t record_pc;           // the fused record's first address
    uint64_t cycles;              // everything up to and including the whole fused record
    uint32_t cause, tval;
    uint8_t written;              // a register the members before the fault wrote
    uint32_t written_value;
};

// With misaligned accesses refused: the trap reports the fused record, not
// its faulting member.
const trap_case TRAPS[] = {
    {"third store of a run", {add(A5, A5, A6), sw(A2, 0, SP), sw(A3, 4, SP), sw(A2, 6, SP), sw(A3, 12, SP), ebreak()},
     0x1004, 5, CAUSE_MISALIGNED_STORE, DATA + 6, 0, 0},
    {"lui lw", {lui(T0, DATA >> 12), lw(A0, 2, T0), ebreak()}, 0x1000, 2, CAUSE_MISALIGNED_LOAD, DATA + 2, T0, DATA},
    {"lui sw", {lui(T0, DATA >> 12), sw(A2, 2, T0), ebreak()}, 0x1000, 2, CAUSE_MISALIGNED_STORE, DATA + 2, T0, DATA},
    {"lw and advance", {add(A5, A5, A6), lw(A0, 2, A1), addi(A1, A1, 4), ebreak()}, 0x1004, 3, CAUSE_MISALIGNED_LOAD,
     DATA + 2, A1, DATA},
};

TEST_F(FusedAgainstSingle, MisalignedMembersTrapAsTheirRecord) {
    for (const trap_case &c : TRAPS) {
        SCOPED_TRACE(c.name);
        attr.misaligned_ok = false;
        run_program(c.words, false);
        EXPECT_EQ(traps, 1);
        EXPECT_EQ(rv.PC, c.record_pc);
        EXPECT_EQ(rv.cycle_count, c.cycles);
        EXPECT_EQ(rv.mcause, c.cause);
        EXPECT_EQ(rv.mtval, c.tval);
        EXPECT_EQ(rv.X[c.written], c.written_value);
        if (c.cause == CAUSE_MISALIGNED_STORE && c.written == 0) {
            EXPECT_EQ(word_at(DATA), 0x40000001u);  // the stores before the fault are done
            EXPECT_EQ(word_at(DATA + 4), 0x87654321u);
        }
    }
}

}  // namespace

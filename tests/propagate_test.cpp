// Constant propagation over blocks decoded from real encodings: what is
// folded, what is forgotten, and that every folded value is the value the
// handlers compute when the same block runs without the passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "memory_hart.h"
#include "test_files.h"

using namespace rvasm;

namespace {

// Runs the pass on decoded blocks without executing them. Each test gets a fresh hart, whose x0 is
// 0 as the pass demands.
class Propagate : public MemoryHart {
public:
    // The records after the pass: each kind's name, with the immediate of a
    // lui or jal, which is what the pass produces.
    std::string propagated(uint32_t pc, const std::vector<uint32_t> &words) {
        block *b = decoded_block(pc, words);
        propagate_constants(&rv, b);
        std::string view;
        for (const ir_record *r = b->first_record; r; r = r->next) {
            if (!view.empty()) view += ", ";
            view += insn_names[r->opcode];
            // After a fold the immediate of a lui is the full register value, not the encoded
            // upper part: lui(A0, 1) shows as 0x1000. That of a jal is an offset from its own
            // address, so a branch not taken shows as 0x4.
            if (r->opcode == INSN_LUI || r->opcode == INSN_JAL) {
                char imm[16];
                std::snprintf(imm, sizeof imm, " 0x%x", uint32_t(r->imm));
                view += imm;
            }
        }
        // Only the checks matter here, and the names are dropped. A fold that changes a record's
        // opcode but not its handler fails in them.
        block_kinds(b);  // checks the list's invariants
        return view;
    }
};

// One block and the view of it that propagated() should return. The address matters where a value
// depends on it: auipc with 2 at 0x1000 gives 0x1000 + 0x2000 = 0x3000.
struct propagation_case {
    const char *name;
    uint32_t pc;
    std::vector<uint32_t> words;
    const char *expected;
};

// Hand-checked values; the folds' agreement with execution is tested below.
const propagation_case PROPAGATION_CASES[] = {
    {"a known value flows on", 0x1000, {addi(A0, ZERO, 5), addi(A1, A0, 1)}, "lui 0x5, lui 0x6"},
    {"lui then addi", 0x1000, {lui(A0, 1), addi(A0, A0, 0x23)}, "lui 0x1000, lui 0x1023"},
    {"auipc", 0x1000, {auipc(A0, 2)}, "lui 0x3000"},
    {"beqz taken", 0x1000, {addi(A0, ZERO, 0), beq(A0, ZERO, 16)}, "lui 0x0, jal 0x10"},
    {"beqz not taken", 0x1000, {addi(A0, ZERO, 1), beq(A0, ZERO, 16)}, "lui 0x1, jal 0x4"},
    {"blt signed", 0x1000, {addi(A0, ZERO, -1), addi(A1, ZERO, 1), blt(A0, A1, -8)}, "lui 0xffffffff, lui 0x1, jal 0xfffffff8"},
    {"bltu unsigned", 0x1000, {addi(A0, ZERO, -1), addi(A1, ZERO, 1), bltu(A0, A1, -8)}, "lui 0xffffffff, lui 0x1, jal 0x4"},
    {"bgeu", 0x1000, {addi(A0, ZERO, -1), addi(A1, ZERO, 1), bgeu(A0, A1, 12)}, "lui 0xffffffff, lui 0x1, jal 0xc"},
    {"a branch on an unknown register stays", 0x1000, {addi(A0, ZERO, 1), bne(A0, A1, 16)}, "lui 0x1, bne"},
    {"div, divu, rem, remu by a known 0", 0x1000,
     {addi(A0, ZERO, 7), addi(A1, ZERO, 0), div(A2, A0, A1), divu(A3, A0, A1), rem(A4, A0, A1), remu(A5, A0, A1)},
     "lui 0x7, lui 0x0, lui 0xffffffff, lui 0xffffffff, lui 0x7, lui 0x7"},
    {"the overflowing division", 0x1000, {lui(A0, 0x80000), addi(A1, ZERO, -1), div(A2, A0, A1), rem(A3, A0, A1)},
     "lui 0x80000000, lui 0xffffffff, lui 0x80000000, lui 0x0"},
    {"signed division rounds toward zero", 0x1000, {addi(A0, ZERO, -7), addi(A1, ZERO, 2), div(A2, A0, A1), rem(A3, A0, A1)},
     "lui 0xfffffff9, lui 0x2, lui 0xfffffffd, lui 0xffffffff"},
    {"high products", 0x1000,
     {addi(A0, ZERO, -3), addi(A1, ZERO, 7), mulh(A2, A0, A1), mulhsu(A3, A0, A1), mulhu(A4, A0, A1), mul(A5, A0, A1)},
     "lui 0xfffffffd, lui 0x7, lui 0xffffffff, lui 0xffffffff, lui 0x6, lui 0xffffffeb"},
    {"shift amounts are the low five bits", 0x1000,
     {addi(A0, ZERO, -16), srai(A1, A0, 2), srli(A2, A0, 28), addi(A3, ZERO, 33), sll(A4, A0, A3)},
     "lui 0xfffffff0, lui 0xfffffffc, lui 0xf, lui 0x21, lui 0xffffffe0"},
    {"sltiu reads the immediate unsigned", 0x1000, {addi(A0, ZERO, 5), sltiu(A1, A0, -1), slti(A2, A0, -1)},
     "lui 0x5, lui 0x1, lui 0x0"},
    {"a computation on an unknown register forgets its destination", 0x1000,
     {addi(A0, ZERO, 5), add(A0, A0, A1), addi(A2, A0, 1)}, "lui 0x5, add, addi"},
    {"a load forgets its destination", 0x1000, {addi(A0, ZERO, 5), lw(A0, 0, A1), addi(A2, A0, 1)},
     "lui 0x5, lw, addi"},
    {"a load into x0 forgets x0", 0x1000, {lw(ZERO, 0, A1), addi(A2, ZERO, 1)}, "lw, addi"},
    {"a CSR read into x0 forgets x0", 0x1000, {csrrs(ZERO, 0xC00, ZERO), addi(A2, ZERO, 1)}, "csrrs, addi"},
    {"lr.w into x0 keeps x0", 0x1000, {lr_w(ZERO, A0), addi(A2, ZERO, 1)}, "lrw, lui 0x1"},
    {"sc.w forgets its destination", 0x1000, {addi(T1, ZERO, 0), sc_w(T1, T2, A0), bne(T1, ZERO, 8)},
     "lui 0x0, scw, bne"},
    {"an AMO forgets its destination", 0x1000, {addi(A0, ZERO, 5), amoadd_w(A0, A1, A2), addi(A3, A0, 1)},
     "lui 0x5, amoaddw, addi"},
    {"stores change nothing", 0x1000, {addi(A0, ZERO, 5), sw(A0, 0, SP), addi(A1, A0, 1)},
     "lui 0x5, sw, lui 0x6"},
};

// A record that stays unfolded shows that the pass no longer knew an operand. After a load into
// x0, for example, addi(A2, ZERO, 1) remains an addi, while after lr.w into x0 it becomes lui 0x1.
// Among the computed values, -7 / 2 gives -3 (0xfffffffd) with remainder -1, and a shift by 33
// moves by 1, taking 0xfffffff0 to 0xffffffe0.
TEST_F(Propagate, FoldsAndForgets) {
    for (const propagation_case &c : PROPAGATION_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(propagated(c.pc, c.words), c.expected);
    }
}

// Both blocks go through the same hart, so a value of a0 kept there between two passes would turn
// the second addi into a lui.
TEST_F(Propagate, KnowledgeEndsWithTheBlock) {
    EXPECT_EQ(propagated(0x1000, {addi(A0, ZERO, 5)}), "lui 0x5");
    EXPECT_EQ(propagated(0x1004, {addi(A1, A0, 1)}), "addi");
}

// Links are known whatever the target; the jump records stay as they are.
TEST_F(Propagate, JumpsMakeTheirLinkRegisterKnown) {
    // The rules are called directly from the table, because what they learn is in known_regs and
    // does not show in the jump's own record.
    const struct {
        uint32_t word;
        uint8_t link;
    } jumps[] = {{jalr(RA, 0, T0), RA}, {jal(A0, 64), A0}};
    for (const auto &j : jumps) {
        block *b = decoded_block(0x3000, {j.word});
        known_regs k{};
        // x0 is the one register known at the start, with the value 0 that the zeroed structure
        // already holds.
        k.known[0] = true;
        const uint16_t kind = b->first_record->opcode;
        propagation_table[kind](b->first_record, &k);
        EXPECT_TRUE(k.known[j.link]);
        // The link is the address after the jump: 0x3000 + 4.
        EXPECT_EQ(k.known_value[j.link], 0x3004);
        EXPECT_EQ(b->first_record->opcode, kind);
        EXPECT_FALSE(k.known[T0]);
    }
    // A jump that links to x0 must leave its value at 0. Were it 0x3004, later folds that read x0
    // would compute from the wrong number.
    block *b = decoded_block(0x3000, {jal(ZERO, 64)});
    known_regs k{};
    k.known[0] = true;
    propagation_table[INSN_JAL](b->first_record, &k);
    EXPECT_EQ(k.known_value[0], 0);
}

// The table is indexed by opcode. A decoded kind added without a rule, or a rule placed at or
// beyond INSN_RESERVED_98, fails at its index.
TEST(PropagationTable, HasARuleForEveryDecodedKindOnly) {
    ASSERT_EQ(propagation_table.size(), 104u);
    for (size_t i = 0; i < propagation_table.size(); i++)
        EXPECT_EQ(propagation_table[i] != nullptr, i < INSN_RESERVED_98) << i;
}

TEST_F(Propagate, ANonzeroX0IsFatal) {
    block *b = decoded_block(0x1000, {addi(A0, ZERO, 5)});
    rv.X[0] = 1;
    // EXPECT_DEATH runs the statement in a child process, so the failed assertion does not end the
    // test program. The pattern is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(propagate_constants(&rv, b), "assertion failed: rv->X\\[0\\] == 0");
}

// ---- folds against execution ----

// Operands chosen for the edges: zero, one, all ones, the extremes, shift
// amounts beyond 31.
const uint32_t OPERANDS[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 31, 33, 0xFFFFFFF9, 0x12345678};

using register_op = uint32_t (*)(uint32_t rd, uint32_t rs1, uint32_t rs2);
// Encoders of one signature, so that a single loop can build every case with the same registers;
// the names serve the failure trace.
const struct {
    const char *name;
    register_op op;
} REGISTER_OPS[] = {
    {"add", add},   {"sub", sub},   {"sll", sll},       {"slt", slt},       {"sltu", sltu},   {"xor", xor_},
    {"srl", srl},   {"sra", sra},   {"or", or_},        {"and", and_},      {"mul", mul},     {"mulh", mulh},
    {"mulhsu", mulhsu}, {"mulhu", mulhu}, {"div", div}, {"divu", divu}, {"rem", rem}, {"remu", remu},
};

using immediate_op = uint32_t (*)(uint32_t rd, uint32_t rs1, int32_t imm);
const struct {
    const char *name;
    immediate_op op;
} IMMEDIATE_OPS[] = {
    {"addi", addi}, {"slti", slti}, {"sltiu", sltiu}, {"xori", xori}, {"ori", ori}, {"andi", andi},
};
// The ends of the signed 12-bit immediate, 2047 and -2048, and the values around zero. With sltiu,
// -1 stands for 0xFFFFFFFF.
const int32_t IMMEDIATES[] = {0, 1, -1, 2047, -2048};

using shift_op = uint32_t (*)(uint32_t rd, uint32_t rs1, uint32_t sh);
const struct {
    const char *name;
    shift_op op;
} SHIFT_OPS[] = {{"slli", slli}, {"srli", srli}, {"srai", srai}};

using branch_op = uint32_t (*)(uint32_t rs1, uint32_t rs2, int32_t off);
// The offset counts bytes from the branch itself.
const struct {
    const char *name;
    branch_op op;
} BRANCH_OPS[] = {{"beq", beq}, {"bne", bne}, {"blt", blt}, {"bge", bge}, {"bltu", bltu}, {"bgeu", bgeu}};

// Takes the expected values from the handlers instead of a table written by hand: the same words
// are folded by the pass and also executed with the passes off, and the two results must agree.
class PropagateAgainstExecution : public Propagate {
public:
    static constexpr uint32_t BASE = 0x1000;

    // The value in rd after running the words from BASE without the passes.
    uint32_t executed(const std::vector<uint32_t> &words, uint8_t rd) {
        // Every program is placed at BASE, so without forgetting the translations the hart could
        // run the previous one. The reset also clears halt, which the last ebreak left set and
        // which would keep run_from from running a single slice.
        reset_hart();
        put(BASE, words);
        attr.passes_off = true;
        run_from(BASE);
        attr.passes_off = false;
        // The words must reach an ebreak. A trap, or 100 slices without a halt, ends run_from with
        // halt still false and fails here.
        EXPECT_TRUE(rv.halt);
        return rv.X[rd];
    }

    // The propagated record at index must be a lui holding what execution gives A2.
    void expect_fold(const std::vector<uint32_t> &words, int index) {
        // The words must leave their result in a2, and index must lie within the block. The ebreak
        // is added only for the execution, as the decoded block is never run.
        block *b = decoded_block(BASE, words);
        propagate_constants(&rv, b);
        const ir_record *r = record_at(b, index);
        ASSERT_EQ(r->opcode, INSN_LUI);
        EXPECT_EQ(uint32_t(r->imm), executed(program({words, {ebreak()}}), A2));
    }
};

TEST_F(PropagateAgainstExecution, RegisterFolds) {
    for (const auto &op : REGISTER_OPS)
        for (uint32_t a : OPERANDS)
            for (uint32_t b : OPERANDS) {
                SCOPED_TRACE(testing::Message() << op.name << " " << std::hex << a << ", " << b);
                // Index 4 is the operation itself, since each li takes two words, even for small
                // values. The 18 operations over 9 by 9 operands include division by 0 and
                // 0x80000000 / -1.
                expect_fold(program({li(A0, a), li(A1, b), {op.op(A2, A0, A1)}}), 4);
            }
}

TEST_F(PropagateAgainstExecution, ImmediateFolds) {
    for (uint32_t a : OPERANDS) {
        for (const auto &op : IMMEDIATE_OPS)
            for (int32_t imm : IMMEDIATES) {
                SCOPED_TRACE(testing::Message() << op.name << " " << std::hex << a << ", " << std::dec << imm);
                // One li comes first here, so the operation is at index 2.
                expect_fold(program({li(A0, a), {op.op(A2, A0, imm)}}), 2);
            }
        for (const auto &op : SHIFT_OPS)
            for (uint32_t sh : {0u, 1u, 5u, 31u}) {
                // Only amounts from 0 to 31 are used, the range that the immediate shifts encode;
                // larger ones are covered by the register shifts.
                SCOPED_TRACE(testing::Message() << op.name << " " << std::hex << a << ", " << std::dec << sh);
                expect_fold(program({li(A0, a), {op.op(A2, A0, sh)}}), 2);
            }
    }
}

// A folded branch reaches the side the branch takes: the taken side sets a2
// to 2, the other to 1.
TEST_F(PropagateAgainstExecution, BranchFolds) {
    for (const auto &op : BRANCH_OPS)
        for (uint32_t a : OPERANDS)
            for (uint32_t b : {0u, 1u, 0xFFFFFFFFu, 0x80000000u}) {
                SCOPED_TRACE(testing::Message() << op.name << " " << std::hex << a << ", " << b);
                // The two li fill 0x1000 to 0x100F and the branch is at 0x1010. Taken, it goes 12
                // bytes on to 0x101C, where a2 becomes 2; otherwise it falls through to 0x1014,
                // where a2 becomes 1. Each side has its own ebreak, so neither runs into the
                // other.
                const std::vector<uint32_t> words = program(
                    {li(A0, a), li(A1, b), {op.op(A0, A1, 12), addi(A2, ZERO, 1), ebreak(), addi(A2, ZERO, 2), ebreak()}});
                // The block stops after the five words up to the branch, which makes the branch
                // its last record.
                block *blk = decoded_block(BASE, std::vector<uint32_t>(words.begin(), words.begin() + 5));
                propagate_constants(&rv, blk);
                const ir_record *folded = blk->last_record;
                ASSERT_EQ(folded->opcode, INSN_JAL);
                // A branch writes no register, so the jump that replaces it must link to x0.
                EXPECT_EQ(folded->rd, 0);
                EXPECT_EQ(folded->imm == 12 ? 2u : 1u, executed(words, A2));
            }
}

// The words the GNU assembler made of the decoder's case file: every kind,
// with many registers and immediates. None without binutils.
std::vector<uint32_t> decoder_case_words() {
    std::vector<uint32_t> words;
#ifdef DECODE_CASES_BINARY
    const std::vector<uint8_t> bytes = read_bytes(DECODE_CASES_BINARY);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        words.push_back(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                        uint32_t(bytes[i + 3]) << 24);
#endif
    return words;
}

// Whatever a kind's rule still takes a register to hold after the record is
// what executing the instruction leaves there. The destination held a known
// value before, which no instruction here computes: a kind that writes an
// integer register and kept that value (lb into the register it addresses
// from, as in lui a5; lb a5, 0(a5)) is caught, whichever kind it is.
TEST_F(PropagateAgainstExecution, WhatARuleStillKnowsIsWhatExecutionLeaves) {
    const std::vector<uint32_t> words = decoder_case_words();
    if (words.empty()) GTEST_SKIP() << "riscv64-unknown-elf binutils not found";
    std::set<uint16_t> checked;
    for (size_t i = 0; i < words.size(); i++) {
        SCOPED_TRACE(testing::Message() << std::hex << words[i]);
        ir_record *ir = decoded_block(BASE, {words[i], ebreak()})->first_record;
        if (ir->rd == 0) continue;
        const uint32_t held = 0x5EED0000u + uint32_t(i);
        known_regs k{};
        k.known[0] = true;
        k.known[ir->rd] = true;
        k.known_value[ir->rd] = int32_t(held);
        const uint16_t kind = ir->opcode;
        propagation_table[kind](ir, &k);
        reset_hart();
        put(BASE, {words[i], ebreak()});
        rv.X[ir->rd] = held;
        attr.passes_off = true;
        run_from(BASE);
        attr.passes_off = false;
        for (uint32_t r = 1; r < 32; r++)
            if (k.known[r]) EXPECT_EQ(rv.X[r], uint32_t(k.known_value[r])) << insn_names[kind] << " x" << r;
        checked.insert(kind);
    }
    // Every decoded kind but those without a destination register.
    const std::set<uint16_t> without_destination = {
        INSN_NOP,   INSN_BEQ,   INSN_BNE,  INSN_BLT,   INSN_BGE,  INSN_BLTU,  INSN_BGEU,       INSN_SB,
        INSN_SH,    INSN_SW,    INSN_FSW,  INSN_FENCE, INSN_FENCEI, INSN_ECALL, INSN_EBREAK, INSN_WFI,
        INSN_URET,  INSN_HRET,  INSN_MRET, INSN_SFENCEVMA,
    };
    for (uint16_t kind = 0; kind < INSN_RESERVED_98; kind++)
        EXPECT_NE(checked.count(kind), without_destination.count(kind)) << insn_names[kind];
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "emulate_handler.h"
#include "emulate_table.h"

namespace {

template <size_t n>
bool listed(const uint16_t (&kinds)[n], int k) {
    return std::find(std::begin(kinds), std::end(kinds), k) != std::end(kinds);
}

}  // namespace

TEST(Insn, NamesAndHandlersCoverEveryKindButTheHole) {
    EXPECT_STREQ(insn_names[INSN_NOP], "nop");
    EXPECT_STREQ(insn_names[INSN_FMVWX], "fmvwx");
    EXPECT_STREQ(insn_names[INSN_FUSE12], "fuse12");
    for (int k = 0; k < INSN_KIND_COUNT; k++) {
        bool hole = k == INSN_RESERVED_98;
        EXPECT_EQ(insn_names[k] == nullptr, hole) << k;
        EXPECT_EQ(handler_table[k] == nullptr, hole) << k;
    }
}

// The ending classes, listed here by hand rather than from the rows: WFI,
// URET and HRET do not end a block, CSRRW does, and no fused kind counts as
// block-ending or as a conditional branch.
TEST(Insn, EndingClassOfEveryKind) {
    const uint16_t ending[] = {INSN_JAL, INSN_JALR, INSN_BEQ, INSN_BNE, INSN_BLT, INSN_BGE, INSN_BLTU, INSN_BGEU,
                               INSN_FENCE, INSN_ECALL, INSN_EBREAK, INSN_MRET, INSN_SFENCEVMA, INSN_FENCEI, INSN_CSRRW};
    const uint16_t branches[] = {INSN_BEQ, INSN_BNE, INSN_BLT, INSN_BGE, INSN_BLTU, INSN_BGEU};
    for (int k = 0; k < INSN_KIND_COUNT; k++) {
        const char *name = insn_names[k] ? insn_names[k] : "(hole)";
        EXPECT_EQ(insn_is_block_ending(k), listed(ending, k)) << name;
        EXPECT_EQ(insn_is_conditional_branch(k), listed(branches, k)) << name;
    }
    static_assert(insn_is_block_ending(INSN_CSRRW) && !insn_is_block_ending(INSN_WFI));
    static_assert(insn_is_conditional_branch(INSN_BGEU) && !insn_is_conditional_branch(INSN_JAL));
}

// Constant propagation folds with the operation of a kind's row: the
// arithmetic kinds (and lui, whose operation is its constant) have one, the
// conditional branches a condition, and no other kind either.
TEST(Insn, FoldsAndConditionsComeWithTheArithmeticAndBranchRows) {
    const uint16_t folding[] = {INSN_LUI,  INSN_ADDI,  INSN_SLTI, INSN_SLTIU, INSN_XORI, INSN_ORI,  INSN_ANDI,
                                INSN_SLLI, INSN_SRLI,  INSN_SRAI, INSN_ADD,   INSN_SUB,  INSN_SLL,  INSN_SLT,
                                INSN_SLTU, INSN_XOR,   INSN_SRL,  INSN_SRA,   INSN_OR,   INSN_AND,  INSN_MUL,
                                INSN_MULH, INSN_MULHSU, INSN_MULHU, INSN_DIV, INSN_DIVU, INSN_REM,  INSN_REMU};
    const uint16_t branches[] = {INSN_BEQ, INSN_BNE, INSN_BLT, INSN_BGE, INSN_BLTU, INSN_BGEU};
    for (int k = 0; k < INSN_KIND_COUNT; k++) {
        const char *name = insn_names[k] ? insn_names[k] : "(hole)";
        EXPECT_EQ(kind_folds[k] != nullptr, listed(folding, k)) << name;
        EXPECT_EQ(kind_conditions[k] != nullptr, listed(branches, k)) << name;
    }
    EXPECT_EQ(kind_folds[INSN_SRA](0x80000000u, 33), 0xC0000000u);  // the shift amount's low five bits
    EXPECT_EQ(kind_folds[INSN_DIV](0x80000000u, 0xFFFFFFFFu), 0x80000000u);
    EXPECT_EQ(kind_folds[INSN_LUI](7, 0x12345000u), 0x12345000u);
    EXPECT_TRUE(kind_conditions[INSN_BLTU](1, 0xFFFFFFFFu));
    EXPECT_FALSE(kind_conditions[INSN_BLT](1, 0xFFFFFFFFu));
}

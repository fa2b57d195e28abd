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

// The link classes, listed by hand: the jumps, the branches and the counted
// loop link to their targets; the kinds whose handlers find the next block,
// call the environment or leave the chain, and every fused kind that ends
// in the next record, never link.
TEST(Insn, LinkClassOfEveryKind) {
    const uint16_t never[] = {INSN_JALR,      INSN_FENCE,  INSN_ECALL, INSN_EBREAK, INSN_MRET,   INSN_SFENCEVMA,
                              INSN_FENCEI,    INSN_CSRRW,  INSN_FUSE1, INSN_FUSE2,  INSN_FUSE3,  INSN_FUSE4,
                              INSN_FUSE5,     INSN_FUSE6,  INSN_FUSE7, INSN_FUSE8,  INSN_FUSE9,  INSN_FUSE10,
                              INSN_FUSE11,    INSN_RESERVED_98};
    const uint16_t branches[] = {INSN_BEQ, INSN_BNE, INSN_BLT, INSN_BGE, INSN_BLTU, INSN_BGEU};
    for (int k = 0; k < INSN_KIND_COUNT; k++) {
        const char *name = insn_names[k] ? insn_names[k] : "(hole)";
        insn_links expected = LINKS_NEXT;
        if (listed(never, k)) expected = LINKS_NONE;
        if (listed(branches, k)) expected = LINKS_BRANCH;
        if (k == INSN_JAL) expected = LINKS_JUMP;
        if (k == INSN_FUSE12) expected = LINKS_PAIR_BRANCH;
        EXPECT_EQ(insn_link_classes[k], expected) << name;
    }
}

// The members of a record: the run kinds have imm_extra of them, and every
// other kind none, whatever its imm_extra holds.
TEST(Insn, OnlyTheRunKindsHaveMembers) {
    const uint16_t runs[] = {INSN_FUSE1, INSN_FUSE3, INSN_FUSE4, INSN_FUSE5, INSN_FUSE7};
    for (int k = 0; k < INSN_KIND_COUNT; k++) {
        const char *name = insn_names[k] ? insn_names[k] : "(hole)";
        EXPECT_EQ(kind_has_members[k], listed(runs, k)) << name;
        EXPECT_EQ(kind_members(uint16_t(k), 7), listed(runs, k) ? 7u : 0u) << name;
    }
    static_assert(kind_members(INSN_FUSE8, 0x123) == 0, "a pair's imm_extra is an immediate");
}

// Which pairs have a carrying handler, listed by hand: every carried
// integer operation rides on every carrier, a carried load on the branches
// only, and nothing else on anything.
TEST(Insn, CarryingHandlersExistForTheCarriedAndCarrierRows) {
    const uint16_t operations[] = {INSN_LUI,  INSN_FUSE8, INSN_ADDI, INSN_ANDI, INSN_ORI, INSN_XORI, INSN_SLTI,
                                   INSN_SLTIU, INSN_SLLI, INSN_SRLI, INSN_SRAI, INSN_ADD, INSN_SUB,  INSN_AND,
                                   INSN_OR,   INSN_XOR,   INSN_SLT,  INSN_SLTU, INSN_MUL};
    const uint16_t loads[] = {INSN_LB, INSN_LH, INSN_LW, INSN_LBU, INSN_LHU};
    const uint16_t branches[] = {INSN_BEQ, INSN_BNE, INSN_BLT, INSN_BGE, INSN_BLTU, INSN_BGEU};
    const uint16_t carrying_operations[] = {INSN_ADD, INSN_SUB,  INSN_AND,  INSN_OR,   INSN_XOR,
                                            INSN_MUL, INSN_ADDI, INSN_ANDI, INSN_SLLI, INSN_SRLI};
    for (int op = 0; op < INSN_KIND_COUNT; op++) {
        for (int carrier = 0; carrier < INSN_KIND_COUNT; carrier++) {
            const bool expected = (listed(operations, op) && (listed(branches, carrier) || listed(carrying_operations, carrier))) ||
                                  (listed(loads, op) && listed(branches, carrier));
            EXPECT_EQ(carrying_handler(uint16_t(op), uint16_t(carrier)) != nullptr, expected) << op << " on " << carrier;
        }
    }
    EXPECT_EQ(carried_operand_of(INSN_SLTU), CARRIED_REGISTER);
    EXPECT_EQ(carried_operand_of(INSN_SRAI), CARRIED_IMMEDIATE);
    EXPECT_EQ(carried_operand_of(INSN_LHU), CARRIED_IMMEDIATE);
    EXPECT_EQ(carried_operand_of(INSN_FUSE8), CARRIED_CONSTANT);
    EXPECT_EQ(carried_length(INSN_FUSE8), 2u);
    EXPECT_EQ(carried_length(INSN_LW), 1u);
}

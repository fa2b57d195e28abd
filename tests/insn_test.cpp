#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "emulate_handler.h"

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
    auto listed = [](const auto &kinds, int k) { return std::find(std::begin(kinds), std::end(kinds), k) != std::end(kinds); };
    for (int k = 0; k < INSN_KIND_COUNT; k++) {
        const char *name = insn_names[k] ? insn_names[k] : "(hole)";
        EXPECT_EQ(insn_is_block_ending(k), listed(ending, k)) << name;
        EXPECT_EQ(insn_is_conditional_branch(k), listed(branches, k)) << name;
    }
    static_assert(insn_is_block_ending(INSN_CSRRW) && !insn_is_block_ending(INSN_WFI));
    static_assert(insn_is_conditional_branch(INSN_BGEU) && !insn_is_conditional_branch(INSN_JAL));
}

#include <gtest/gtest.h>

#include <cstring>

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

TEST(Insn, BlockEndingKinds) {
    const uint16_t ending[] = {INSN_JAL, INSN_JALR, INSN_BEQ, INSN_BNE, INSN_BLT, INSN_BGE, INSN_BLTU, INSN_BGEU,
                               INSN_FENCE, INSN_ECALL, INSN_EBREAK, INSN_MRET, INSN_SFENCEVMA, INSN_FENCEI, INSN_CSRRW};
    int count = 0;
    for (int k = 0; k < INSN_KIND_COUNT; k++) count += insn_is_block_ending(k);
    EXPECT_EQ(count, 15);
    for (uint16_t k : ending) EXPECT_TRUE(insn_is_block_ending(k)) << insn_names[k];
}

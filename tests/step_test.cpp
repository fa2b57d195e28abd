// Single-instruction steps: a program stepped to its end must leave the hart
// exactly as a normal run of it does, one cycle per step, without touching
// the translations of normal runs.
#include <gtest/gtest.h>

#include <cstring>

#include "emulate_handler.h"
#include "emulate_step.h"
#include "memory_hart.h"

namespace {

using namespace rvasm;

class Step : public MemoryHart {
public:
    // Sums 5..1 in a loop that calls a function at 0x1018 (a1 += a0; ret),
    // stores and reloads the sum, then stops at an EBREAK: every ending a
    // record can take (sequential, branch both ways, jal, jalr, memory) occurs.
    void load_program() {
        put(0x1000, {addi(A0, ZERO, 5), addi(A1, ZERO, 0), jal(RA, 16), addi(A0, A0, -1), bne(A0, ZERO, -8),
                     jal(ZERO, 12), add(A1, A1, A0), jalr(ZERO, 0, RA), sw(A1, 0x100, ZERO), lw(A2, 0x100, ZERO),
                     ebreak()});
    }
};

TEST_F(Step, SteppedProgramEndsAsARunDoes) {
    load_program();
    run_from(0x1000);
    ASSERT_TRUE(rv.halt);
    uint32_t x[32];
    std::memcpy(x, rv.X, sizeof x);
    const uint64_t cycles = rv.cycle_count;
    const uint32_t pc = rv.PC;
    EXPECT_EQ(x[A1], 15u);
    EXPECT_EQ(x[A2], 15u);

    reset_hart();
    rv.PC = 0x1000;
    uint64_t steps = 0;
    while (!rv.halt && steps < 1000) {
        const uint64_t before = rv.cycle_count;
        rv_step(&rv);
        steps++;
        // The EBREAK that halts counts no cycle of its own before its callback.
        if (!rv.halt) EXPECT_EQ(rv.cycle_count, before + 1) << "step " << steps;
    }
    EXPECT_TRUE(rv.halt);
    EXPECT_EQ(std::memcmp(rv.X, x, sizeof x), 0);
    EXPECT_EQ(rv.cycle_count, cycles);
    EXPECT_EQ(rv.PC, pc);
    EXPECT_EQ(rv.block_map.size, 0u) << "steps enter nothing into the block map";
}

TEST_F(Step, StepLeavesTranslationsOfNormalRunsInPlace) {
    load_program();
    run_from(0x1000);
    const uint32_t blocks = rv.block_map.size;
    ASSERT_GT(blocks, 0u);
    rv.halt = false;
    rv.PC = 0x1000;
    rv_step(&rv);
    EXPECT_EQ(rv.block_map.size, blocks);
    EXPECT_EQ(rv.PC, 0x1004u);
    EXPECT_EQ(prev_block, nullptr);
    EXPECT_EQ(slice_target, UINT64_MAX);
}

TEST_F(Step, StepOfARefusedWordTraps) {
    put(0x1000, {0xFFFFFFFF});
    rv.PC = 0x1000;
    rv_step(&rv);
    EXPECT_EQ(traps, 1);
    EXPECT_EQ(rv.cycle_count, 0u);
}

}  // namespace

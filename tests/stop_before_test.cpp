// The debugger's hook in the translator: with rv->stop_before naming an
// address, no block runs past it and the step loop returns before it,
// however control arrives (straight on, a branch or jal link, a jalr target
// cache), at exactly the cycle count a run of single steps reaches it with.
#include <gtest/gtest.h>

#include <vector>

#include "emulate_step.h"
#include "memory_hart.h"

namespace {

using namespace rvasm;

uint32_t stop_address;
bool stop_at_address(const rv_state *, uint32_t pc) { return pc == stop_address; }

class StopBefore : public MemoryHart {
public:
    // Sums 5..1 in a loop that calls a function at 0x1018 (a1 += a0; ret),
    // then stores and reloads the sum and stops at an EBREAK.
    void load_program() {
        put(0x1000, {addi(A0, ZERO, 5), addi(A1, ZERO, 0), jal(RA, 16), addi(A0, A0, -1), bne(A0, ZERO, -8),
                     jal(ZERO, 12), add(A1, A1, A0), jalr(ZERO, 0, RA), sw(A1, 0x100, ZERO), lw(A2, 0x100, ZERO),
                     ebreak()});
    }

    // The cycle counts at which single steps from 0x1000 arrive at the address.
    std::vector<uint64_t> arrivals_by_steps(uint32_t address) {
        reset_hart();
        rv.PC = 0x1000;
        std::vector<uint64_t> arrivals;
        for (int steps = 0; !rv.halt && steps < 1000; steps++) {
            if (rv.PC == address) arrivals.push_back(rv.cycle_count);
            rv_step(&rv);
        }
        return arrivals;
    }

    // The same with slices that stop before the address, each stop left as a
    // debugger leaves a breakpoint: one single step, then slices again.
    std::vector<uint64_t> arrivals_by_slices(uint32_t address) {
        reset_hart();
        stop_address = address;
        rv.stop_before = stop_at_address;
        rv.PC = 0x1000;
        std::vector<uint64_t> arrivals;
        for (int slices = 0; !rv.halt && slices < 1000; slices++) {
            rv_run_slice(&rv);
            if (rv.halt || rv.PC != address) continue;
            arrivals.push_back(rv.cycle_count);
            rv_step(&rv);
        }
        rv.stop_before = nullptr;
        return arrivals;
    }
};

TEST_F(StopBefore, SlicesStopWhereStepsArrive) {
    load_program();
    const struct {
        uint32_t address;
        const char *reached_by;
        size_t arrivals;
    } cases[] = {
        {0x1004, "straight on, inside the first block", 1},
        {0x1008, "the loop's branch and straight on", 5},
        {0x100C, "the jalr return, through its target cache", 5},
        {0x1010, "straight on after the return", 5},
        {0x1018, "the call's jal link", 5},
        {0x101C, "straight on inside the function", 5},
        {0x1020, "the jal out of the loop", 1},
        {0x1028, "the EBREAK at the end", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reached_by);
        std::vector<uint64_t> steps = arrivals_by_steps(c.address);
        ASSERT_EQ(steps.size(), c.arrivals);
        EXPECT_EQ(arrivals_by_slices(c.address), steps);
        EXPECT_EQ(rv.X[A2], 15u) << "the program still ends as it does";
    }
}

TEST_F(StopBefore, TranslationEndsTheBlockBeforeTheAddress) {
    load_program();
    reset_hart();
    stop_address = 0x1024;
    rv.stop_before = stop_at_address;
    run_from(0x1000);
    rv.stop_before = nullptr;
    EXPECT_FALSE(rv.halt);
    EXPECT_EQ(rv.PC, 0x1024u);
    const block *b = find_block(&rv.block_map, 0x1020);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->insn_count, 1u);
    EXPECT_EQ(b->end_pc, 0x1024u);
    EXPECT_EQ(find_block(&rv.block_map, 0x1024), nullptr) << "the block at the address is never translated";
}

}  // namespace

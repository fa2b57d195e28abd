// Guest programs through the whole path (decode, translation, chaining,
// execution, the board): each must print on the serial port what the same
// program prints under qemu-riscv32, interpreted and compiled.
#include <gtest/gtest.h>

#include "guest_run.h"
#include "run_modes.h"

namespace {

class GuestProgram : public ::testing::TestWithParam<const char *> {};

TEST_P(GuestProgram, PrintsWhatQemuPrints) {
    const std::string name = GetParam();
    std::string expected = read_text(std::string(VELTRIN_GUEST_DIR) + "/" + name + ".expected");
    ASSERT_FALSE(expected.empty()) << "no oracle output for " << name;
    // With the translation passes and without them, each block interpreted
    // and each compiled.
    for (const run_mode &mode : run_modes()) {
        SCOPED_TRACE(mode.name);
        process_result r = run_guest(name, {}, {.timeout_s = 60, .env = mode.env});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

// straight: code across 4 KiB page edges; jumps: jalr's target cache, odd
// targets, rd = rs1; branches: the six branches both ways; memory: every
// load and store width; workload: sorting, hashing, recursion, formatting;
// fencei: rewritten code runs after FENCE.I; fencei_loop: a million FENCE.I;
// float: every F instruction in every IEEE mode, with fcsr accrual.
INSTANTIATE_TEST_SUITE_P(Base, GuestProgram,
                         ::testing::Values("straight", "jumps", "branches", "memory", "workload", "fencei",
                                           "fencei_loop", "float"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace

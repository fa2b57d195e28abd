// The benchmark workloads at a small scale: each must print the checksum
// that the same program prints under qemu-riscv32, and count the same guest
// instructions with and without the translation passes, and with every
// block compiled by the compiling tier (where it is built in).
#include <gtest/gtest.h>

#include <regex>

#include "guest_run.h"

namespace {

std::string line_value(const std::string &output, const std::string &name) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex("(^|\n)" + name + " ([^\n]*)\n"))) return "";
    return m[2];
}

std::string expected_checksum(const std::string &workload) {
    std::vector<uint8_t> bytes = read_bytes(std::string(VELTRIN_GUEST_DIR) + "/bench_" + workload + "_check.expected");
    return line_value(std::string(bytes.begin(), bytes.end()), "checksum");
}

// Checksum and instruction count of one run on veltrin.
struct workload_result {
    std::string checksum;
    std::string instret;
};

workload_result run_workload(const std::string &workload, std::vector<std::string> env) {
    process_result r = run_guest("bench_" + workload + "_check", {}, {.timeout_s = 60, .env = env});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return {line_value(r.out, "checksum"), line_value(r.out, "instret")};
}

class BenchWorkload : public ::testing::TestWithParam<const char *> {};

TEST_P(BenchWorkload, ChecksumIsQemusAndCountIsTheSameWithoutPassesAndCompiled) {
    const std::string name = GetParam();
    const std::string expected = expected_checksum(name);
    ASSERT_FALSE(expected.empty()) << "no checksum from qemu-riscv32 for " << name;
    workload_result with = run_workload(name, {"VELTRIN_NO_JIT=1", "VELTRIN_NO_PASSES=0"});
    EXPECT_EQ(with.checksum, expected);
    EXPECT_FALSE(with.instret.empty());
    const std::vector<std::string> others[] = {
        {"VELTRIN_NO_JIT=1", "VELTRIN_NO_PASSES=1"},
        {"VELTRIN_JIT_THRESHOLD=0", "VELTRIN_NO_PASSES=0"},
        {"VELTRIN_JIT_THRESHOLD=0", "VELTRIN_NO_PASSES=1"},
    };
    for (const std::vector<std::string> &env : others) {
        SCOPED_TRACE(env[0] + " " + env[1]);
        workload_result other = run_workload(name, env);
        EXPECT_EQ(other.checksum, expected);
        EXPECT_EQ(other.instret, with.instret);
    }
}

INSTANTIATE_TEST_SUITE_P(Bench, BenchWorkload,
                         ::testing::Values("crc32", "quicksort", "matmul", "sieve", "bytecode", "strsearch", "listwalk",
                                           "memops", "calls", "sha256", "lexer", "fmatmul", "nbody", "mandelbrot",
                                           "manyblocks", "smallloop", "fencei", "empty"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// The straight-line workload and its loop twin do the same work.
TEST(BenchWorkloadPair, ManyBlocksAndSmallLoopAgree) {
    EXPECT_EQ(expected_checksum("manyblocks"), expected_checksum("smallloop"));
    EXPECT_EQ(run_workload("manyblocks", {}).checksum, run_workload("smallloop", {}).checksum);
}

}  // namespace

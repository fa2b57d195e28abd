// The run loop as a whole process: how a run ends and what it reports.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include "process.h"
#include "run_modes.h"
#include "rvasm.h"
#include "test_files.h"

namespace {

// Little-endian bytes of instruction words (GNU assembler encodings).
std::vector<uint8_t> image_of(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(w >> 8 * i));
    return bytes;
}

// A service manager stops the machine with SIGTERM, a closed terminal with
// SIGHUP: both end the run as the interrupt does.
TEST(RunLoop, InterruptTerminateAndHangupEndASpinningGuestWithStatusZero) {
    temp_dir dir;
    dir.write("spin", image_of({0x0000006f}));  // j .
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        process_result r = run_process({veltrin_binary(), "--noscreen", dir.file("spin")},
                                       {.timeout_s = 20, .interrupt_after_s = 0.3, .interrupt_signal = signal});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "interrupted at 00001000\n");
        EXPECT_EQ(r.out, "");
    }
}

// Loops closed by conditional branches alone follow their links within a
// slice, yet still return to the run loop once per slice: SIGINT ends them
// within a second, with the translation passes and without them,
// interpreted and compiled.
TEST(RunLoop, InterruptEndsALoopClosedOnlyByBranches) {
    constexpr double INTERRUPT_AFTER_S = 0.3, ENDED_WITHIN_S = 1.0 * BUILD_SLOWDOWN;
    using namespace rvasm;
    const struct {
        const char *name;
        std::vector<uint8_t> image;
    } loops[] = {
        // li a0, -1; 1: addi a0, a0, -1; bnez a0, 1b
        {"counted loop", image_of({addi(10, 0, -1), addi(10, 10, -1), bne(10, 0, -4)})},
        // 1: addi a1, a1, 1; bgeu a1, x0, 2f; 2: addi a0, a0, -1; bltu x0, a0, 1b
        {"two blocks branching to each other",
         image_of({addi(10, 0, -1), addi(11, 11, 1), bgeu(11, 0, 4), addi(10, 10, -1), bltu(0, 10, -12)})},
    };
    for (const auto &loop : loops) {
        for (const run_mode &mode : run_modes()) {
            SCOPED_TRACE(testing::Message() << loop.name << ", " << mode.name);
            temp_dir dir;
            dir.write("loop", loop.image);
            auto start = std::chrono::steady_clock::now();
            process_result r = run_process({veltrin_binary(), "--noscreen", dir.file("loop")},
                                           {.timeout_s = 20, .env = mode.env, .interrupt_after_s = INTERRUPT_AFTER_S});
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err.rfind("interrupted at 0000100", 0), 0u) << r.err;
            EXPECT_LT(took.count(), INTERRUPT_AFTER_S + ENDED_WITHIN_S) << "after the interrupt";
        }
    }
}

TEST(RunLoop, JumpOutOfMemoryIsReportedAndHaltsWithStatusZero) {
    temp_dir dir;
    dir.write("away", image_of({0x002002b7, 0x00028067}));  // lui t0, 0x200; jr t0
    process_result r = run_process({veltrin_binary(), "--noscreen", dir.file("away")}, {.timeout_s = 20});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "fetch outside memory at 00200000\n");
    EXPECT_NE(r.out.find(" FATAL "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": Failed to allocate or translate block at PC=0x00200000\n"), std::string::npos) << r.out;
}

}  // namespace

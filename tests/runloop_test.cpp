// The run loop as a whole process: how a run ends and what it reports.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <regex>

#include "process.h"
#include "run_modes.h"
#include "rvasm.h"
#include "test_files.h"

namespace {

// Little-endian bytes of instruction words (GNU assembler encodings).
std::vector<uint8_t> image_of(const std::vector<uint32_t> &words) {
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

// With --serial the guest's bytes go to the file, flushed as they come, and
// standard output keeps the log lines alone; "-" is standard output.
TEST(RunLoop, SerialFileTakesTheGuestsBytesAndLeavesTheLogLines) {
    using namespace rvasm;
    temp_dir dir;
    // sw of 'x' to the serial register, then a jump out of memory.
    const std::string away =
        dir.write("away", image_of({addi(A0, ZERO, 'x'), sw(A0, -56, ZERO), lui(T0, 0x200), jalr(ZERO, 0, T0)}));
    process_result to_file = run_process({veltrin_binary(), "--noscreen", "--serial", dir.file("serial"), away});
    const std::regex log_line(R"(\d\d:\d\d:\d\d FATAL [^\n]*\n)");
    EXPECT_EQ(read_text(dir.file("serial")), "x");
    EXPECT_TRUE(std::regex_match(to_file.out, log_line)) << to_file.out;
    EXPECT_EQ(to_file.err, "fetch outside memory at 00200000\n");
    process_result to_stdout = run_process({veltrin_binary(), "--noscreen", "--serial", "-", away});
    EXPECT_EQ(to_stdout.out.substr(0, 1), "x");
    EXPECT_TRUE(std::regex_match(to_stdout.out.substr(1), log_line)) << to_stdout.out;
    // Flushed at once: a run killed while the guest spins after the byte has written it.
    const std::string spin = dir.write("spin", image_of({addi(A0, ZERO, 'x'), sw(A0, -56, ZERO), jal(ZERO, 0)}));
    process_result killed = run_process({veltrin_binary(), "--noscreen", "--serial", dir.file("killed"), spin},
                                        {.timeout_s = 20, .interrupt_after_s = 0.3, .interrupt_signal = SIGKILL});
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(read_text(dir.file("killed")), "x");
}

// ---- limits ----

constexpr int32_t SERIAL_OFFSET = -56;  // the serial register, 0xFFFFFFC8, from x0
constexpr uint32_t STORES = 1100;       // the loop's stores: its first block ends at a page
constexpr uint32_t TURN = STORES + 2;   // and a branch never taken, a jump back

// li a0, 'x'; then a loop of STORES serial stores of a0, a conditional
// branch that falls through and a jump back: every store is one byte out,
// so the bytes written count the instructions run.
std::vector<uint8_t> counting_image() {
    using namespace rvasm;
    std::vector<uint32_t> words = {addi(A0, ZERO, 'x')};
    for (uint32_t i = 0; i < STORES; i++) words.push_back(sw(A0, SERIAL_OFFSET, ZERO));
    words.push_back(beq(A0, ZERO, 8));
    words.push_back(jal(ZERO, -4 * int32_t(STORES + 1)));
    return image_of(words);
}

// The bytes the counting image writes in its first n instructions.
uint64_t stores_in(uint64_t n) { return (n - 1) / TURN * STORES + std::min<uint64_t>((n - 1) % TURN, STORES); }

// The run ends after exactly n instructions, at any point of a block, a
// chain or a slice (20000 instructions), with the passes and without them,
// traced or profiled (which run by pieces of their own).
TEST(RunLoopLimits, InstructionLimitStopsAtExactlyN) {
    temp_dir dir;
    const std::string image = dir.write("count", counting_image());
    const uint64_t counts[] = {1,     2,     1023,  1024,  1025,  1026,  STORES + 1, STORES + 2, STORES + 3,
                               
                               STORES + 4, 19999, 20000, 20001, 20002, 21024, 40000, 45678, 200003};
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *env;
    } ways[] = {
        {"plain", {}, "VELTRIN_NO_PASSES=0"},
        {"without the passes", {}, "VELTRIN_NO_PASSES=1"},
        {"profiled", {"--profile", dir.file("profile")}, "VELTRIN_NO_PASSES=0"},
        {"traced late", {"--trace", dir.file("trace"), "--trace-from", "150000"}, "VELTRIN_NO_PASSES=0"},
    };
    for (const auto &way : ways) {
        for (uint64_t n : counts) {
            SCOPED_TRACE(testing::Message() << way.name << ", --max-instructions " << n);
            std::vector<std::string> argv = {veltrin_binary(), "--noscreen", "--max-instructions", std::to_string(n)};
            argv.insert(argv.end(), way.args.begin(), way.args.end());
            argv.push_back(image);
            process_result r = run_process(argv, {.timeout_s = 20, .env = {way.env}});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.size(), stores_in(n));
            EXPECT_EQ(r.out.find_first_not_of('x'), std::string::npos);
            const uint32_t pc = 0x1004 + 4 * uint32_t((n - 1) % TURN);
            char expected[64];
            std::snprintf(expected, sizeof expected, "instruction limit reached at %08X\n", pc);
            EXPECT_EQ(r.err, expected);
            // The profile counts the same instructions; the trace's last line is the n-th.
            if (way.args.empty()) continue;
            const std::string written = read_text(way.args[1]);
            if (way.args[0] == "--profile") {
                EXPECT_NE(written.find("instructions          " + std::to_string(n) + "\n"), std::string::npos) << written;
            } else if (n > 150000) {
                const size_t last = written.rfind('\n', written.size() - 2) + 1;
                EXPECT_EQ(written.substr(last, written.find(' ', last) - last), std::to_string(n - 1));
            }
        }
    }
}

// With --exit-code a limit is a failed run; a guest that stops by itself at
// the limit's instruction ends as it would without the limit.
TEST(RunLoopLimits, StatusAndEndsThatComeFirst) {
    using namespace rvasm;
    temp_dir dir;
    const std::string spin = dir.write("spin", image_of({jal(ZERO, 0)}));
    const std::string stop = dir.write("stop", image_of({addi(A0, ZERO, 1), ebreak()}));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--max-instructions", "5", spin}, 0, "instruction limit reached at 00001000\n"},
        {{"--exit-code", "--max-instructions", "5", spin}, 1, "instruction limit reached at 00001000\n"},
        {{"--exit-code", "--max-instructions", "2", stop}, 1, "unexpected breakpoint at 00001004, ra 00000000\n"},
        {{"--max-instructions", "1", stop}, 0, "instruction limit reached at 00001004\n"},
        {{"--exit-code", "--timeout", "0.2", spin}, 1, "time limit reached at 00001000\n"},
        {{"--timeout", "0.2", "--max-instructions", "1000000000000", spin}, 0, "time limit reached at 00001000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv = {veltrin_binary(), "--noscreen"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        process_result r = run_process(argv, {.timeout_s = 20});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

// A guest waiting in wfi is ended by the time limit too, whether the run
// waits for the host's clock or, under --deterministic, runs on.
TEST(RunLoopLimits, TimeLimitEndsAWaitingGuest) {
    using namespace rvasm;
    constexpr uint32_t WFI = 0x10500073;
    temp_dir dir;
    const std::string idle = dir.write("idle", image_of({WFI, jal(ZERO, -4)}));
    for (bool deterministic : {false, true}) {
        SCOPED_TRACE(deterministic ? "--deterministic" : "host clock");
        std::vector<std::string> argv = {veltrin_binary(), "--noscreen", "--timeout", "0.2", idle};
        if (deterministic) argv.insert(argv.begin() + 1, "--deterministic");
        process_result r = run_process(argv, {.timeout_s = 20});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.rfind("time limit reached at 0000100", 0), 0u) << r.err;
    }
}

}  // namespace

// The guest reaches nothing of the host beyond its 1 MiB of RAM and the
// register block, whatever address it uses: the board's callbacks swept over
// every edge of the address space, and the bounds guest program (wild loads,
// stores, atomics and jumps) both as an emulator process and in this process
// on RAM that has inaccessible guards around it, where any stray host access
// faults at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "emulate_handler.h"
#include "emulate_step.h"
#include "guarded_memory.h"
#include "guest_run.h"
#include "input.h"
#include "screen_state.h"
#include "sd.h"

namespace {

// What the bounds program prints before its ending: for each probe address,
// lw, lh, lhu, lb, lbu and flw; then the first and last RAM bytes after the
// stores, and the atomics' results.
const char *const BOUNDS_OUTPUT =
    "000FFFFC A7A6A5A4 FFFFA5A4 0000A5A4 FFFFFFA4 000000A4 A7A6A5A4\n"
    "000FFFFD 00000000 FFFFA6A5 0000A6A5 FFFFFFA5 000000A5 00000000\n"
    "000FFFFE 00000000 FFFFA7A6 0000A7A6 FFFFFFA6 000000A6 00000000\n"
    "000FFFFF 00000000 00000000 00000000 FFFFFFA7 000000A7 00000000\n"
    "00100000 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "00100001 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "7FFFFFFC 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "80000000 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "FFFFFFBC 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "FFFFFFBE 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "FFFFFFBF 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "FFFFFFCC 00000002 00000002 00000002 00000002 00000002 00000002\n"
    "FFFFFFCD 00000000 00000002 00000002 00000002 00000002 00000000\n"
    "FFFFFFD4 00000001 00000001 00000001 00000001 00000001 00000001\n"
    "FFFFFFFC 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "FFFFFFFD 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "FFFFFFFE 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "FFFFFFFF 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "first 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000\n"
    "last 000000A0 000000A1 000000A2 000000A3 000000A4 000000A5 000000A6 00000088\n"
    "amo 00000000 00000002 00000000 00000000 00000002\n";

TEST(BoundsGuest, WildAccessesSeeOnlyTheMemoryMap) {
    if (!std::filesystem::exists(guest_image("bounds"))) GTEST_SKIP() << "guest images not built";
    process_result r = run_guest("bounds", {}, {.timeout_s = 30});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(BOUNDS_OUTPUT) + "status 0\n");
}

TEST(BoundsGuest, WildJumpsAreReportedAndStop) {
    for (const char *target : {"00100000", "80000000", "FFFFFFC0", "FFFFFFFC"}) {
        SCOPED_TRACE(target);
        std::string name = std::string("bounds_jump_0x") + target;
        if (!std::filesystem::exists(guest_image(name))) GTEST_SKIP() << "guest images not built";
        process_result r = run_guest(name, {}, {.timeout_s = 30});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, std::string("fetch outside memory at ") + target + "\n");
        EXPECT_EQ(r.out.rfind(BOUNDS_OUTPUT, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("Failed to allocate or translate block"), std::string::npos) << r.out;
    }
}

// The board over guarded RAM, without a disk and with empty input queues.
class GuardedBoard : public ::testing::Test {
protected:
    guarded_memory ram{RAM_SIZE};

    void SetUp() override {
        ASSERT_NE(ram.base, nullptr) << "cannot reserve guarded memory";
        sd_close();
        board = board_state{};
        board.mem_base = ram.base;
        board.mem_size = RAM_SIZE;
        board.dirty_min = FB_ROWS;
        board.dirty_max = -1;
        screen_reset_input(screen_state);
    }
    void TearDown() override { board = board_state{}; }
};

// Addresses around every edge: RAM's start and end, the middle of the
// space, the register block's start and the top.
std::vector<uint32_t> edge_addresses() {
    std::vector<uint32_t> addresses;
    for (uint32_t centre : {0u, RAM_SIZE, 0x80000000u, MMIO_BASE, 0u - 8})
        for (uint32_t d = 0; d < 16; d++) addresses.push_back(centre - 8 + d);
    return addresses;
}

// Reads of n bytes at a: RAM when all of them are in it, else 0 outside the
// register block.
uint32_t ram_or_zero(const uint8_t *ram, uint32_t a, uint32_t n) {
    if (uint64_t(a) + n > RAM_SIZE) return 0;
    uint32_t v = 0;
    std::memcpy(&v, ram + a, n);
    return v;
}

TEST_F(GuardedBoard, CallbacksStayInsideRamAtEveryEdge) {
    for (uint32_t i = 0; i < RAM_SIZE; i++) ram.base[i] = uint8_t(i * 13 + 7);
    std::vector<uint8_t> shadow(ram.base, ram.base + RAM_SIZE);
    for (uint32_t a : edge_addresses()) {
        SCOPED_TRACE(a);
        if (a < MMIO_BASE) {
            EXPECT_EQ(board_read_word(nullptr, a), ram_or_zero(shadow.data(), a, 4));
            EXPECT_EQ(board_read_half(nullptr, a), ram_or_zero(shadow.data(), a, 2));
            EXPECT_EQ(board_read_byte(nullptr, a), ram_or_zero(shadow.data(), a, 1));
        } else {
            // The timer's value moves; the point is that nothing faults.
            board_read_word(nullptr, a);
            board_read_half(nullptr, a);
            board_read_byte(nullptr, a);
        }
        // The serial register would print; every other address takes stores.
        if ((a & ~3u) == MMIO_SERIAL) continue;
        const uint32_t value = 0xC0DE0000u | (a & 0xFFFF);
        // Only an access that lies in RAM as a whole changes it.
        auto expect_store = [&](uint32_t at, uint32_t n) {
            if (uint64_t(at) + n <= RAM_SIZE) std::memcpy(&shadow[at], &value, n);
        };
        board_write_word(nullptr, a, value);
        expect_store(a, 4);
        board_write_half(nullptr, a, uint16_t(value));
        expect_store(a, 2);
        board_write_byte(nullptr, a, uint8_t(value));
        expect_store(a, 1);
        ASSERT_EQ(std::memcmp(ram.base, shadow.data(), RAM_SIZE), 0);
    }
}

TEST_F(GuardedBoard, FetchesOutsideRamAreRefusedAtEveryEdge) {
    for (uint32_t a : edge_addresses()) {
        SCOPED_TRACE(a);
        board.stop_requested = 0;
        testing::internal::CaptureStderr();
        uint32_t word = board_fetch_insn(nullptr, a);
        std::string err = testing::internal::GetCapturedStderr();
        bool inside = uint64_t(a) + 4 <= RAM_SIZE;
        EXPECT_EQ(word, ram_or_zero(ram.base, a, 4));
        EXPECT_EQ(board.stop_requested, inside ? 0 : 1);
        EXPECT_EQ(err.empty(), inside) << err;
    }
}

// Services that read guest memory around the PC and at guest pointers.
TEST_F(GuardedBoard, BreakpointServicesAtTheEdgesOfRam) {
    rv_state rv{};
    rv_attr attr{};
    rv.attr = &attr;
    struct {
        uint32_t pc, a0, a1;
    } calls[] = {
        {0, 4, 0xFFFFFFFF},              // nothing before the first word
        {RAM_SIZE - 4, 4, RAM_SIZE - 1},  // nothing after the last
        {RAM_SIZE, 4, 0},                 // the PC itself outside RAM
        {0xFFFFFFFC, 3, 0xFFFFFFFF},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.pc);
        rv.PC = c.pc;
        rv.halt = false;
        rv.X[10] = c.a0;
        rv.X[11] = c.a1;
        testing::internal::CaptureStderr();
        board_ebreak_hook(&rv);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rv.halt);
    }
    // Semihosting strings are cut at the end of RAM, and a pointer past it writes nothing.
    const uint32_t entry = 0x1000;
    const uint32_t sequence[] = {0x01F01013, 0x00100073, 0x40705013};  // slli x0,x0,0x1f; ebreak; srai x0,x0,7
    std::memcpy(ram.base + entry - 4, sequence, sizeof sequence);
    std::memset(ram.base + RAM_SIZE - 3, 'z', 3);
    for (uint32_t pointer : {RAM_SIZE - 3, RAM_SIZE, 0xFFFFFFFFu}) {
        SCOPED_TRACE(pointer);
        rv.PC = entry;
        rv.halt = false;
        rv.X[10] = 4;  // write a string
        rv.X[11] = pointer;
        testing::internal::CaptureStdout();
        board_ebreak_hook(&rv);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, pointer == RAM_SIZE - 3 ? "zzz" : "");
        EXPECT_FALSE(rv.halt);
    }
}

// The bounds program, run by the translator and handlers on guarded RAM.
TEST_F(GuardedBoard, BoundsProgramRunsInsideItsMemory) {
    std::vector<uint8_t> image = read_bytes(guest_image("bounds"));
    if (image.empty()) GTEST_SKIP() << "guest images not built";
    for (bool passes_off : {false, true}) {
        SCOPED_TRACE(passes_off ? "without the passes" : "with the passes");
        SetUp();
        std::memset(ram.base, 0, RAM_SIZE);
        std::memcpy(ram.base + 0x1000, image.data(), image.size());
        rv_state rv{};
        rv_attr attr{};
        attr.slice_cycles = 20000;
        attr.misaligned_ok = true;
        attr.passes_off = passes_off;
        rv.attr = &attr;
        rv.privilege = PRIV_MACHINE;
        rv.PC = 0x1000;
        rv.X[2] = 0x8000;
        rv.io = {board_fetch_insn,  board_read_word,   board_read_half,  board_read_byte,
                 board_write_word,  board_write_half,  board_write_byte, board_ecall_hook,
                 board_ebreak_hook, [](rv_state *) {}, [](rv_state *) {}, board_trap_hook};
        ASSERT_TRUE(rv_translator_init(&rv));
        prev_block = nullptr;
        testing::internal::CaptureStdout();
        for (int slice = 0; slice < 1000 && !rv.halt && !board.stop_requested; slice++) rv_run_slice(&rv);
        std::string out = testing::internal::GetCapturedStdout();
        rv_translator_free(&rv);
        slice_target = UINT64_MAX;
        EXPECT_EQ(out, std::string(BOUNDS_OUTPUT) + "status 0\n");
    }
}

}  // namespace

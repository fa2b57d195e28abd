/*
 * Exercises the multiply, divide and atomic handlers, first one record at a time on a hand-made
 * hart and then inside a guest program. The single-record tests put operands in registers and in a
 * small fake memory, run the record, and check result, PC, cycle count and callback counts. The
 * callbacks share global counters, which are reset before each test and again wherever a later
 * check needs a fresh count. The guest test compares serial output with a stored expectation, with
 * the translation passes on and off.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "emulate_handler.h"
#include "guest_run.h"
#include "handler_hart.h"

namespace {

// A word-addressed guest memory of 16 words that counts the callbacks.
struct fake_memory {
    // Addresses wrap every 64 bytes and the low two bits are dropped, so any address lands on some
    // word. 0x1006 / 4 = 1025, and 1025 % 16 = 1.
    uint32_t words[16];
    int reads, writes;
    // Holds the address before wrapping, so a test can see exactly what the handler passed.
    uint32_t last_address;
} mem;

uint32_t fake_read_word(rv_state *, uint32_t addr) {
    mem.reads++;
    mem.last_address = addr;
    return mem.words[(addr / 4) % 16];
}

void fake_write_word(rv_state *, uint32_t addr, uint32_t value) {
    mem.writes++;
    mem.last_address = addr;
    mem.words[(addr / 4) % 16] = value;
}

int traps;
void count_trap(rv_state *) { traps++; }

struct EmulateMext : HandlerHart {
    void SetUp() override {
        HandlerHart::SetUp();
        rv.io.read_word = fake_read_word;
        rv.io.write_word = fake_write_word;
        rv.io.trap_hook = count_trap;
        mem = {};
        traps = 0;
    }
    // Runs one record as a whole chain at pc 0x1000 from count 10.
    bool run(const ir_record &r) {
        // Every run starts from the same PC and count, so a test can call this repeatedly and
        // expect the same end state.
        rv.cycle_count = 10;
        rv.PC = 0x1000;
        return placed_block({r}).run(&rv, 10, 0x1000);
    }
    void expect_sequential_end() {
        EXPECT_EQ(rv.PC, 0x1004u);
        EXPECT_EQ(rv.cycle_count, 11u);
        EXPECT_EQ(traps, 0);
    }
};

TEST_F(EmulateMext, MultiplyAndDivide) {
    // The corner values. MIN / -1 overflows and gives MIN with remainder 0. Division by zero gives
    // all ones and leaves the dividend as the remainder. MULHSU takes only its first operand as
    // signed: -1 x (2^32 - 1) has the high word 0xFFFFFFFF, where MULHU gives 0xFFFFFFFE.
    const uint32_t M1 = 0xFFFFFFFF, MIN = 0x80000000;
    struct {
        uint16_t opcode;
        uint32_t a, b, expected;
    } cases[] = {
        {INSN_MUL, 7, uint32_t(-3), uint32_t(-21)},
        {INSN_MUL, 0x12345678, 0x9ABCDEF0, 0x242D2080},
        {INSN_MUL, MIN, M1, MIN},
        {INSN_MULH, M1, M1, 0},
        {INSN_MULH, MIN, MIN, 0x40000000},
        {INSN_MULH, 2, M1, M1},
        {INSN_MULH, 0x12345678, 0x9ABCDEF0, 0xF8CC93D6},
        {INSN_MULHU, M1, M1, 0xFFFFFFFE},
        {INSN_MULHU, MIN, M1, 0x7FFFFFFF},
        {INSN_MULHU, 0x12345678, 0x9ABCDEF0, 0x0B00EA4E},
        {INSN_MULHSU, M1, M1, M1},
        {INSN_MULHSU, 2, M1, 1},
        {INSN_MULHSU, MIN, M1, MIN},
        {INSN_MULHSU, 0x12345678, 0x9ABCDEF0, 0x0B00EA4E},
        {INSN_DIV, 7, uint32_t(-2), uint32_t(-3)},
        {INSN_DIV, uint32_t(-7), 2, uint32_t(-3)},
        {INSN_DIV, MIN, M1, MIN},
        {INSN_DIV, uint32_t(-5), 0, M1},
        {INSN_DIV, 0, 0, M1},
        {INSN_DIVU, 5, 0, M1},
        {INSN_DIVU, M1, 2, 0x7FFFFFFF},
        {INSN_DIVU, MIN, M1, 0},
        {INSN_REM, 7, uint32_t(-2), 1},
        {INSN_REM, uint32_t(-7), 2, uint32_t(-1)},
        {INSN_REM, MIN, M1, 0},
        {INSN_REM, uint32_t(-5), 0, uint32_t(-5)},
        {INSN_REMU, 5, 0, 5},
        {INSN_REMU, M1, 10, 5},
        {INSN_REMU, MIN, M1, MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << insn_names[c.opcode] << std::hex << " " << c.a << ", " << c.b);
        rv.X[1] = c.a;
        rv.X[2] = c.b;
        // A marker, so that an expected 0 cannot pass unless the handler wrote it.
        rv.X[3] = 0xDEADBEEF;
        EXPECT_TRUE(run(handler_record(c.opcode, 3, 1, 2)));
        EXPECT_EQ(rv.X[3], c.expected);
        expect_sequential_end();
        // Destination equal to a source: the sources are read first.
        rv.X[1] = c.a;
        EXPECT_TRUE(run(handler_record(c.opcode, 1, 1, 2)));
        EXPECT_EQ(rv.X[1], c.expected);
    }
}

TEST_F(EmulateMext, AtomicsStoreTheCombinationAndReturnTheOldWord) {
    struct {
        uint16_t opcode;
        // The word in memory before, the register operand, and the word in memory after.
        // 0xFFFFFFFF against 1 separates signed from unsigned: as -1 it is the minimum, as an
        // unsigned number the maximum.
        uint32_t old, src, stored;
    } cases[] = {
        {INSN_AMOSWAPW, 5, 9, 9},
        {INSN_AMOADDW, 0xFFFFFFFF, 2, 1},
        {INSN_AMOXORW, 0xFF00FF00, 0x0FF00FF0, 0xF0F0F0F0},
        {INSN_AMOANDW, 0xFF00FF00, 0x0FF00FF0, 0x0F000F00},
        {INSN_AMOORW, 0xFF00FF00, 0x0FF00FF0, 0xFFF0FFF0},
        {INSN_AMOMINW, 0xFFFFFFFF, 1, 0xFFFFFFFF},
        {INSN_AMOMAXW, 0xFFFFFFFF, 1, 1},
        {INSN_AMOMINUW, 0xFFFFFFFF, 1, 1},
        {INSN_AMOMAXUW, 0xFFFFFFFF, 1, 0xFFFFFFFF},
        {INSN_AMOMAXW, 7, 7, 7},  // written back even when unchanged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(insn_names[c.opcode]);
        mem = {};
        mem.words[3] = c.old;
        // Byte address 12 is word 3.
        rv.X[1] = 12;
        rv.X[2] = c.src;
        EXPECT_TRUE(run(handler_record(c.opcode, 3, 1, 2)));
        EXPECT_EQ(mem.words[3], c.stored);
        // The destination gets the word as it was before the combination.
        EXPECT_EQ(rv.X[3], c.old);
        EXPECT_EQ(mem.reads, 1);
        EXPECT_EQ(mem.writes, 1);
        expect_sequential_end();
    }
}

TEST_F(EmulateMext, AtomicWithDestinationEqualToSourceUsesTheOldRegister) {
    mem.words[2] = 100;
    rv.X[1] = 8;
    rv.X[2] = 5;
    EXPECT_TRUE(run(handler_record(INSN_AMOADDW, 2, 1, 2)));
    // 100 + 5: the operand is taken from x2 before the old word replaces it there.
    EXPECT_EQ(mem.words[2], 105u);
    EXPECT_EQ(rv.X[2], 100u);

    // With rd = x0 the read and the write still happen; x0 stays zero.
    mem = {};
    mem.words[2] = 100;
    EXPECT_TRUE(run(handler_record(INSN_AMOSWAPW, 0, 1, 2)));
    EXPECT_EQ(mem.reads, 1);
    EXPECT_EQ(mem.words[2], 100u);  // x2 now holds 100 itself
    EXPECT_EQ(rv.X[0], 0u);
}

TEST_F(EmulateMext, LoadReservedAndStoreConditionalWithoutReservation) {
    mem.words[4] = 0x1234;
    // Byte address 16 is word 4.
    rv.X[1] = 16;
    EXPECT_TRUE(run(handler_record(INSN_LRW, 5, 1, 0)));
    EXPECT_EQ(rv.X[5], 0x1234u);
    EXPECT_EQ(mem.reads, 1);
    expect_sequential_end();

    mem.reads = 0;
    EXPECT_TRUE(run(handler_record(INSN_LRW, 0, 1, 0)));
    EXPECT_EQ(mem.reads, 0) << "lr.w into x0 makes no read";

    // sc.w with no lr.w before it: stores and reports success.
    rv.X[2] = 0xABCD;
    rv.X[6] = 77;
    EXPECT_TRUE(run(handler_record(INSN_SCW, 6, 1, 2)));
    EXPECT_EQ(mem.words[4], 0xABCDu);
    // Zero in the destination means that the store took place.
    EXPECT_EQ(rv.X[6], 0u);
    EXPECT_EQ(mem.writes, 1);
    expect_sequential_end();
}

TEST_F(EmulateMext, MisalignedAtomicsTrapOnlyWhenChecked) {
    struct {
        uint16_t opcode;
        // 4 is the misaligned load cause and 6 the misaligned store cause. The read-modify-write
        // kinds report 4, like lr.w; only sc.w reports 6.
        uint32_t cause;
    } cases[] = {{INSN_LRW, 4}, {INSN_SCW, 6}, {INSN_AMOADDW, 4}, {INSN_AMOSWAPW, 4}, {INSN_AMOMAXUW, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(insn_names[c.opcode]);
        attr.misaligned_ok = false;
        mem = {};
        traps = 0;
        rv.mcause = rv.mtval = 0;
        // Aligned to 2 but not to 4, so a word access is misaligned.
        rv.X[1] = 0x1006;
        rv.X[5] = 0x5555;
        EXPECT_FALSE(run(handler_record(c.opcode, 5, 1, 2)));
        EXPECT_EQ(traps, 1);
        EXPECT_EQ(rv.mcause, c.cause);
        EXPECT_EQ(rv.mtval, 0x1006u);
        EXPECT_EQ(rv.PC, 0x1000u);
        EXPECT_EQ(rv.cycle_count, 11u);
        EXPECT_EQ(mem.reads + mem.writes, 0);
        // The trap comes before any effect: no callback ran and the destination keeps its marker.
        EXPECT_EQ(rv.X[5], 0x5555u);

        // The same record and address again with the check off: now it completes and advances
        // normally.
        attr.misaligned_ok = true;
        traps = 0;
        EXPECT_TRUE(run(handler_record(c.opcode, 5, 1, 2)));
        EXPECT_EQ(mem.last_address, 0x1006u) << "the callbacks get the address unchanged";
        expect_sequential_end();
    }
}

// The first line where two texts differ, or empty when they are equal.
std::string first_difference(const std::string &got, const std::string &expected) {
    std::istringstream g(got), e(expected);
    std::string gl, el;
    for (int line = 1;; line++) {
        // Both texts are read on every turn, so the two streams stay on the same line number.
        bool more_g = bool(std::getline(g, gl)), more_e = bool(std::getline(e, el));
        // Reading by line hides a missing newline at the very end: "a" and "a\n" yield the same
        // lines. Comparing the whole texts catches that.
        if (!more_g && !more_e) return got == expected ? "" : "the final newline differs";
        // When one text ends early, the string left by its failed read could happen to equal the
        // other line, so the end states are compared too.
        if (gl != el || more_g != more_e)
            return "line " + std::to_string(line) + ": got '" + (more_g ? gl : "<end>") + "', expected '" +
                   (more_e ? el : "<end>") + "'";
    }
}

// The operand tables run inside a guest, on run-time registers and on
// constants the translator folds, must print what qemu-riscv32 prints.
TEST(EmulateMextGuest, OperandTablesMatchQemu) {
    std::vector<uint8_t> bytes = read_bytes(std::string(VELTRIN_GUEST_DIR) + "/mext.expected");
    std::string expected(bytes.begin(), bytes.end());
    // An empty expectation would let a guest that prints nothing pass.
    ASSERT_FALSE(expected.empty());
    for (const char *passes : {"VELTRIN_NO_PASSES=0", "VELTRIN_NO_PASSES=1"}) {
        SCOPED_TRACE(passes);
        process_result r = run_guest("mext", {}, {.timeout_s = 20, .env = {passes}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Reports only the first differing line, which keeps a failure in a long table readable.
        EXPECT_EQ(first_difference(r.out, expected), "");
    }
}

}  // namespace

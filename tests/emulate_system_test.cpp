/*
 * Checks how single system instructions act on a hart: CSR access, the counters and the clock,
 * mret, ecall and ebreak, wfi and the fences. The tests on a bare hart build records by hand, run
 * them as a chain through the fixture and then look at the registers, the hart's fields and
 * prev_pc. Where control went is told by a probe placed as the next record or behind a link, and
 * by counting hooks; this shared state is cleared before each test. The last test runs a whole
 * guest program in an emulator process and compares its output with and without the translation
 * passes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "emulate_handler.h"
#include "emulate_system.h"
#include "guest_run.h"
#include "handler_hart.h"

namespace {

// What the decoder stores for a CSR number: the 12-bit field sign-extended.
int32_t csr_imm(uint32_t number) { return int32_t(number << 20) >> 20; }

// A CSR instruction's record for a CSR number.
ir_record csr_record(uint16_t opcode, uint8_t rd, uint8_t rs1, uint32_t number) {
    // Numbers from 0x800 up become negative: 0xC00 is shifted to 0xC0000000 and back to -1024,
    // while 0x340 stays as it is.
    return handler_record(opcode, rd, rs1, 0, 0, csr_imm(number));
}

// A stand-in for any one-instruction sequential record.
bool step_handler(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    // Count and address travel in the arguments alone; the hart's own fields stay untouched until
    // something later in the chain stores them.
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

// Records where control arrived; stands for a record that must (not) run.
struct probe_log {
    int calls;
    uint64_t cycle;
    uint32_t pc;
} probe;

bool probe_handler(rv_state *, const exec_record *, uint64_t cycle, uint32_t pc) {
    probe = {probe.calls + 1, cycle, pc};
    return true;
}

int ecall_calls, ebreak_calls;
// The hooks leave the hart alone, so PC and count seen after a run are those the handler itself
// stored.
void count_ecall(rv_state *) { ecall_calls++; }
void count_ebreak(rv_state *) { ebreak_calls++; }

// Fixture for one hart. The base SetUp runs first so that the hooks set afterwards are the ones
// that stay.
struct EmulateSystem : HandlerHart {
    void SetUp() override {
        HandlerHart::SetUp();
        rv.io.ecall_hook = count_ecall;
        rv.io.ebreak_hook = count_ebreak;
        probe = {};
        ecall_calls = ebreak_calls = 0;
        prev_pc = 0;
        // With the largest target no chain is cut short by a spent slice, so a link that is not
        // followed is the record's own doing.
        slice_target = UINT64_MAX;
    }
    // Gives the start both to the hart and to the chain's arguments. The result is the chain's
    // own: false means that it stopped instead of handing back a next address.
    bool run(const placed_block &records, uint64_t cycle = 0, uint32_t pc = 0x1000) {
        rv.cycle_count = cycle;
        rv.PC = pc;
        return records.run(&rv, cycle, pc);
    }
    bool run(const ir_record &r, uint64_t cycle = 0, uint32_t pc = 0x1000) { return run(placed_block({r}), cycle, pc); }
    // csrrs rd, number, x0: a plain read.
    uint32_t read_csr(uint32_t number) {
        // Overwrites x5. Starting from the hart's present count and PC, each read moves them on by
        // one cycle and four bytes, just as a program would.
        ir_record r = csr_record(INSN_CSRRS, 5, 0, number);
        EXPECT_TRUE(run(r, rv.cycle_count, rv.PC));
        return rv.X[5];
    }
    // Overwrites x6 and, like read_csr, advances PC and count; rd is x0, so the old value is
    // dropped.
    void write_csr(uint32_t number, uint32_t value) {
        rv.X[6] = value;
        ir_record r = csr_record(INSN_CSRRW, 0, 6, number);
        EXPECT_TRUE(run(r, rv.cycle_count, rv.PC));
    }
};

struct csr_row {
    uint32_t number;
    // A pointer to member, so that one table serves both to fill the cells and to name the address
    // expected from csr_storage.
    uint32_t rv_state::*field;
};

const csr_row plain_csrs[] = {
    {0x003, &rv_state::fcsr},     {0x100, &rv_state::sstatus},  {0x104, &rv_state::sie},
    {0x105, &rv_state::stvec},    {0x106, &rv_state::scounteren}, {0x140, &rv_state::sscratch},
    {0x141, &rv_state::sepc},     {0x142, &rv_state::scause},   {0x143, &rv_state::stval},
    {0x144, &rv_state::sip},      {0x180, &rv_state::satp},     {0x300, &rv_state::mstatus},
    {0x301, &rv_state::misa},     {0x302, &rv_state::medeleg},  {0x303, &rv_state::mideleg},
    {0x305, &rv_state::mtvec},    {0x340, &rv_state::mscratch}, {0x341, &rv_state::mepc},
    {0x342, &rv_state::mcause},   {0x343, &rv_state::mtval},    {0x344, &rv_state::mip},
};

TEST_F(EmulateSystem, EachCsrReadsAndWritesItsOwnCell) {
    for (const csr_row &row : plain_csrs) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.number);
        // Each cell gets a value of its own: 0x305 holds 0x11110305 and 0xCAFE0305 once written. A
        // wrong cell read shows in the low half, a wrong cell written in the high half.
        for (const csr_row &other : plain_csrs) rv.*other.field = 0x11110000 + other.number;
        EXPECT_EQ(read_csr(row.number), 0x11110000 + row.number);
        write_csr(row.number, 0xCAFE0000 + row.number);
        for (const csr_row &other : plain_csrs)
            EXPECT_EQ(rv.*other.field, (other.number == row.number ? 0xCAFE0000 : 0x11110000) + other.number);
        EXPECT_EQ(csr_storage(&rv, row.number), &(rv.*row.field));
        // For example 0x7305 must find the cell of 0x305. Records carry the number sign-extended,
        // so high bits do arrive here.
        EXPECT_EQ(csr_storage(&rv, row.number | 0x7000), &(rv.*row.field)) << "only the low 12 bits count";
    }
}

TEST_F(EmulateSystem, SetAndClearFormsUpdateTheCell) {
    struct {
        uint16_t opcode;
        bool immediate;
        // For the immediate forms the source is the value in the rs1 field itself, not a register
        // number. Clearing 0x011 in 0x0FF leaves 0x0EE, and rd receives the old 0x0FF.
        uint32_t before, source, after;
    } cases[] = {
        {INSN_CSRRS, false, 0x0F0, 0x00F, 0x0FF}, {INSN_CSRRC, false, 0x0FF, 0x00F, 0x0F0},
        {INSN_CSRRWI, true, 0x0FF, 0x01F, 0x01F}, {INSN_CSRRSI, true, 0x100, 0x011, 0x111},
        {INSN_CSRRCI, true, 0x0FF, 0x011, 0x0EE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(insn_names[c.opcode]);
        rv.mscratch = c.before;
        rv.X[7] = c.source;
        // rd = rs1 = x7 for the register forms: the source is read before rd is written.
        ir_record r = csr_record(c.opcode, 7, c.immediate ? uint8_t(c.source) : 7, 0x340);
        EXPECT_TRUE(run(r));
        EXPECT_EQ(rv.mscratch, c.after);
        EXPECT_EQ(rv.X[7], c.before);
    }
}

TEST_F(EmulateSystem, NumbersWithoutStorageReadZeroAndIgnoreWrites) {
    const uint32_t numbers[] = {0x002, 0x304, 0x306, 0xF14, 0xF11, 0x7C0, 0x000, 0x5FF};
    for (uint32_t number : numbers) {
        SCOPED_TRACE(::testing::Message() << std::hex << number);
        EXPECT_EQ(csr_storage(&rv, number), nullptr);
        // Bits 7..5 are set, so a read of 0x002 that took the rounding mode from fcsr would give 7
        // instead of 0.
        rv.fcsr = 0xE0;
        // A nonzero start tells a read that yields zero from one that never writes rd.
        rv.X[5] = 0x55;
        EXPECT_EQ(read_csr(number), 0u);
        // Set before the snapshot, because write_csr puts the same value into x6 and the
        // comparison covers the registers too.
        rv.X[6] = 0xFFFFFFFF;
        rv_state before;
        // A byte copy takes the padding along, which the memcmp below compares as well.
        std::memcpy(&before, &rv, sizeof rv);
        write_csr(number, rv.X[6]);
        // The instruction itself moves PC and the count; with these two put back, the rest must be
        // identical.
        rv.PC = before.PC;
        rv.cycle_count = before.cycle_count;
        EXPECT_EQ(std::memcmp(&before, &rv, sizeof rv), 0);
    }
}

TEST_F(EmulateSystem, FflagsReadsTheFlagsAndWritesTheWholeFcsr) {
    rv.fcsr = 0xFF;
    EXPECT_EQ(read_csr(0x001), 0x1Fu);
    rv.X[6] = 1;
    EXPECT_TRUE(run(csr_record(INSN_CSRRW, 5, 6, 0x001)));
    EXPECT_EQ(rv.fcsr, 1u);
    EXPECT_EQ(rv.X[5], 0x1Fu);

    // Clearing bit 0 gives 0xE2; working on the masked value 0x03 would have left 0x02 and lost
    // the upper bits.
    rv.fcsr = 0xE3;
    EXPECT_TRUE(run(csr_record(INSN_CSRRCI, 0, 0x01, 0x001)));
    EXPECT_EQ(rv.fcsr, 0xE2u) << "set and clear act on the unmasked cell";

    write_csr(0x003, 0x40);
    EXPECT_EQ((rv.fcsr >> 5) & 7, 2u) << "rounding mode set through fcsr";
    EXPECT_EQ(read_csr(0x002), 0u) << "frm has no storage";
    write_csr(0x002, 7);
    EXPECT_EQ(rv.fcsr, 0x40u);
}

// The third instruction of a chain started at 100 reads 103. From 0x2FFFFFFFE the count becomes
// 0x300000001, so the low half reads 1 and the high half 3; without the reader itself the low half
// would be 0.
TEST_F(EmulateSystem, CountersReadTheChainsCountIncludingTheReader) {
    struct {
        uint32_t number;
        uint64_t start;
        uint32_t expected;
    } cases[] = {
        {0xC00, 100, 103},
        {0xC02, 100, 103},
        {0xC00, 0x2FFFFFFFEull, 0x00000001},
        {0xC80, 0x2FFFFFFFEull, 3},
        {0xC82, 0x2FFFFFFFEull, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.number << " from " << c.start);
        // Two plain records, then the read as the third instruction of the chain.
        ir_record first{}, second{};
        // step_handler ignores the operands, so the zeroed fields do no harm and only the reader
        // writes a register.
        first.handler = second.handler = step_handler;
        first.opcode = second.opcode = INSN_ADDI;
        ir_record reader = csr_record(INSN_CSRRS, 5, 0, c.number);
        EXPECT_TRUE(run(placed_block({first, second, reader}), c.start));
        EXPECT_EQ(rv.X[5], c.expected);
        EXPECT_EQ(rv.cycle_count, c.start + 3);
        EXPECT_EQ(rv.PC, 0x1000u + 12);
    }
}

TEST_F(EmulateSystem, WritingACounterLeavesTheCount) {
    // csrrw cycle, x0 ends the chain: the count is the chain's again.
    EXPECT_TRUE(run(csr_record(INSN_CSRRW, 5, 0, 0xC00), 500));
    EXPECT_EQ(rv.X[5], 501u);
    EXPECT_EQ(rv.cycle_count, 501u);
    // csrrwi cycleh, 0 inside a chain: the next read still sees the true count.
    ir_record write = csr_record(INSN_CSRRWI, 0, 0, 0xC80);
    ir_record read = csr_record(INSN_CSRRS, 6, 0, 0xC80);
    // Had the zero been kept, the read would give 0; it gives 5, the high half of 0x500000002.
    EXPECT_TRUE(run(placed_block({write, read}), 0x500000000ull));
    EXPECT_EQ(rv.X[6], 5u);
    EXPECT_EQ(rv.cycle_count, 0x500000002ull);
}

TEST_F(EmulateSystem, TimeCountsRealMillisecondsInMicroseconds) {
    host_time now = host_time_now();
    EXPECT_EQ(now.microseconds % 1000, 0u);
    EXPECT_LT(now.microseconds, 1000000u);

    // A high half taken from the old value would read 0xFFFFFFFF. Reading 0 also needs the clock
    // to be below 2^32 microseconds, about 71 minutes.
    rv.time_us = UINT64_MAX;
    EXPECT_EQ(read_csr(0xC81), 0u) << "timeh refreshes the clock too";
    uint32_t first = read_csr(0xC01);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // no CPU time passes
    uint32_t second = read_csr(0xC01);
    EXPECT_EQ(first % 1000, 0u);
    EXPECT_EQ(second % 1000, 0u);
    // 20 ms of sleep is 20000 microseconds, which a clock of CPU time would not show; the upper
    // bound leaves a busy host two seconds.
    EXPECT_GE(second - first, 20000u);
    EXPECT_LT(second - first, 2000000u);
    EXPECT_EQ(uint32_t(rv.time_us), second);
}

// In 0x1880, bits 12..11 give privilege 3 and are cleared, and bit 7 sets bit 3 and remains set,
// which leaves 0x88.
TEST_F(EmulateSystem, MretRestoresPrivilegeAndInterruptEnable) {
    struct {
        uint32_t mstatus;
        uint32_t privilege;
        uint32_t after;
    } cases[] = {
        {0x1880, 3, 0x88},        // MPP 3, MPIE 1
        {0x0008, 0, 0x88},        // MIE 1, MPIE 0, MPP 0: MIE stays set
        {0x0800, 1, 0x80},        // MPP 1
        {0xFFFF1000, 2, 0xFFFF0080},  // other bits pass through
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mstatus);
        rv.mstatus = c.mstatus;
        rv.privilege = PRIV_MACHINE;
        rv.mepc = 0x4440;
        placed_block r({handler_record(INSN_MRET)});
        exec_record never{.handler = probe_handler};
        // The return address comes from mepc at run time, so even a link that is present must not
        // be followed.
        r.links()->taken = &never;
        EXPECT_TRUE(run(r, 9));
        EXPECT_EQ(rv.privilege, c.privilege);
        EXPECT_EQ(rv.mstatus, c.after);
        EXPECT_EQ(rv.PC, 0x4440u);
        EXPECT_EQ(rv.cycle_count, 10u);
        EXPECT_EQ(probe.calls, 0);
    }
}

TEST_F(EmulateSystem, EcallAndEbreakCallTheirHookWithPcAtThemselves) {
    for (uint16_t opcode : {INSN_ECALL, INSN_EBREAK}) {
        SCOPED_TRACE(insn_names[opcode]);
        ecall_calls = ebreak_calls = 0;
        // Set beforehand so that the handler's clearing of it can be seen.
        rv.short_insn = true;
        EXPECT_TRUE(run(handler_record(opcode), 41, 0x2468));
        EXPECT_EQ(rv.PC, 0x2468u);
        EXPECT_EQ(rv.cycle_count, 42u);
        EXPECT_FALSE(rv.short_insn);
        // The comparison counts as 0 or 1, so this demands exactly one call of the right hook and
        // none of the other.
        EXPECT_EQ(ecall_calls, opcode == INSN_ECALL);
        EXPECT_EQ(ebreak_calls, opcode == INSN_EBREAK);
    }
}

TEST_F(EmulateSystem, EndingsAtTheLastRecordAndInsideABlock) {
    struct {
        uint16_t opcode;
        bool has_next;     // a further record of the block follows
        bool follows;      // control reaches the next record or the link
    } cases[] = {
        {INSN_WFI, true, false},         // wfi ignores next
        {INSN_WFI, false, true},         // but follows a page-cut link as the last record
        {INSN_CSRRW, false, false},      // block-ending: never a link
        {INSN_CSRRS, false, true},
        {INSN_CSRRS, true, true},
        {INSN_SFENCEVMA, true, false},
        {INSN_FENCEI, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << insn_names[c.opcode] << (c.has_next ? " with next" : " last"));
        probe = {};
        prev_pc = 0;
        rv.flush_requested = false;
        ir_record target{};
        target.handler = probe_handler;
        exec_record linked{.handler = probe_handler};
        const ir_record r = csr_record(c.opcode, 0, 0, 0x340);
        const placed_block records = c.has_next ? placed_block({r, target}) : placed_block({r});
        // A lone record gets a link instead of a next record, so both ways of going on lead to the
        // same probe.
        if (!c.has_next) records.links()->taken = &linked;
        EXPECT_TRUE(run(records, 7, 0x3000));
        EXPECT_EQ(probe.calls, c.follows ? 1 : 0);
        if (c.follows) {
            EXPECT_EQ(probe.cycle, 8u);
            EXPECT_EQ(probe.pc, 0x3004u);
            // Stepping to the next record inside a block leaves prev_pc alone; crossing a link
            // stores the address entered.
            EXPECT_EQ(prev_pc, c.has_next ? 0u : 0x3004u);
        } else {
            EXPECT_EQ(rv.PC, 0x3004u);
            EXPECT_EQ(rv.cycle_count, 8u);
        }
        // Of the kinds listed, only fence.i asks for the translations to be dropped; sfence.vma
        // ends the chain without doing so.
        EXPECT_EQ(rv.flush_requested, c.opcode == INSN_FENCEI);
    }
}

TEST_F(EmulateSystem, UretAndHretStopAndChangeNothing) {
    for (uint16_t opcode : {INSN_URET, INSN_HRET}) {
        rv.PC = 0x1234;
        rv.cycle_count = 77;
        rv_state before;
        std::memcpy(&before, &rv, sizeof rv);
        // Runs the block directly, since the fixture's run would first store the arguments in the
        // hart. As 5 and 0x8000 differ from 77 and 0x1234, a handler that stored either would be
        // noticed.
        EXPECT_FALSE(placed_block({handler_record(opcode)}).run(&rv, 5, 0x8000)) << insn_names[opcode];
        EXPECT_EQ(std::memcmp(&before, &rv, sizeof rv), 0) << insn_names[opcode];
    }
}

// The CSRs as a guest program sees them, with and without the translation
// passes. The program ends in user mode with a misaligned jump whose trap
// lands in the supervisor pair while mcause holds 5 and scause 9 before it.
TEST(EmulateSystemGuest, CsrBehaviourSeenByAProgram) {
    // Stops at the jump address, which the checks below read from the output rather than fix here.
    const std::string expected_start =
        "cycle span 6\n"
        "cycle span linked 3\n"
        "instret after cycle 1\n"
        "cycleh 0\n"
        "instreth 0\n"
        "time in whole ms 1\n"
        "time advanced 1\n"
        "timeh 0\n"
        "frm 0\n"
        "fcsr 40\n"
        "dynamic -2.5 -> -3\n"
        "fcsr after an inexact conversion 41\n"
        "fcsr after frm write 41\n"
        "fflags 1f\n"
        "fcsr after fflags write 1\n"
        "mhartid 0\n"
        "mret from machine 88\n"
        "mret to user 88\n"
        "jump to ";
    for (const char *passes : {"VELTRIN_NO_PASSES=0", "VELTRIN_NO_PASSES=1"}) {
        SCOPED_TRACE(passes);
        process_result r = run_guest("csr", {}, {.timeout_s = 20, .env = {passes}});
        EXPECT_EQ(r.status, 0);
        // An assertion, because the address is parsed from the text after this prefix.
        ASSERT_EQ(r.out.substr(0, expected_start.size()), expected_start) << r.out;
        uint32_t target = std::stoul(r.out.substr(expected_start.size()), nullptr, 16);
        // Formatting the number again shows that the output ends with it: lower-case hex, one
        // newline and nothing more.
        EXPECT_EQ(r.out.substr(expected_start.size()), (std::stringstream() << std::hex << target << "\n").str());
        char report[64];
        // The same address must come back as eight upper-case digits. Cause 0 also shows that the
        // trap's own pair was reported, not the 5 or 9 left from before.
        std::snprintf(report, sizeof report, "trap: cause 0, PC %08X\n", target);
        EXPECT_EQ(r.err, report);
    }
}

}  // namespace

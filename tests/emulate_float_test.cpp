// The single-precision handlers run one by one on a hand-made hart: rounding
// mode selection, fflags accrual, integer destinations, the kinds that move
// bits, and the memory kinds with their traps.
#include <gtest/gtest.h>

#include <random>

#include "emulate_handler.h"
#include "emulate_system.h"
#include "fp32.h"
#include "fp32_host.h"
#include "fp32_operands.h"
#include "handler_hart.h"

namespace {

// Start values passed to every run; the expected PC and cycle count are computed from them.
constexpr uint64_t CYCLE = 1000;
constexpr uint32_t PC = 0x2000;
constexpr uint8_t RM_DYNAMIC = 7;
// frm occupies bits 5 to 7 of fcsr, above the five exception flags.
constexpr uint32_t FRM_SHIFT = 5;

constexpr uint32_t ONE = 0x3F800000;
constexpr uint32_t MINUS_ONE = 0xBF800000;
constexpr uint32_t TWO = 0x40000000;
constexpr uint32_t THREE = 0x40400000;
constexpr uint32_t PLUS_ZERO = 0x00000000;
constexpr uint32_t MINUS_ZERO = 0x80000000;
// A NaN is signalling when bit 22 is clear and the rest of the fraction is not zero.
constexpr uint32_t SIGNALLING_NAN = 0x7F800001;
// Bit 22 makes it quiet. The extra 0x123 makes it visible whether an operation passes the payload
// on or replaces the NaN with the canonical one.
constexpr uint32_t QUIET_NAN_WITH_PAYLOAD = 0x7FC00123;
constexpr uint32_t NEGATIVE_QUIET_NAN = 0xFFC00000;

// The memory and trap callbacks record what the handler asked for.
struct io_log {
    // The counters show whether a callback ran at all, which the traps rely on: a misaligned
    // access must leave reads and writes at zero.
    int reads = 0, writes = 0, traps = 0;
    uint32_t address = 0;
    // Serves both directions: a load returns what the test put here, a store overwrites it.
    uint32_t value = 0;
};
// Shared by the callbacks and the tests. SetUp clears it, and a test that loops over cases clears
// it again before each one.
io_log io;

uint32_t log_read_word(rv_state *, uint32_t addr) {
    io.reads++;
    io.address = addr;
    return io.value;
}

void log_write_word(rv_state *, uint32_t addr, uint32_t value) {
    io.writes++;
    io.address = addr;
    io.value = value;
}

// Only counts. It leaves the PC alone, so after a trap the tests see the PC as the handler left
// it.
void log_trap(rv_state *) { io.traps++; }

class FloatHandlers : public HandlerHart {
protected:
    void SetUp() override {
        // The base class prepares the hart first; the callbacks are installed on top of that.
        HandlerHart::SetUp();
        io = {};
        rv.io.read_word = log_read_word;
        rv.io.write_word = log_write_word;
        rv.io.trap_hook = log_trap;
        // The flag accumulator is a global outside the hart, so flags left by an earlier test
        // would otherwise leak into the first fcsr checked here.
        fp_exception_flags = 0;
    }

    // Runs one record as the last of its block: the chain ends after it.
    bool run(const placed_block &records) { return records.run(&rv, CYCLE, PC); }
    bool run(const ir_record &ir) { return run(placed_block({ir})); }

    // Fits runs of exactly one record that does not trap: PC moves by 4 and the count by 1. An
    // empty accumulator means that the handler has already moved any raised flags out of it, so
    // the next record starts clean.
    void expect_sequential_end(bool result) {
        EXPECT_TRUE(result);
        EXPECT_EQ(rv.PC, PC + 4);
        EXPECT_EQ(rv.cycle_count, CYCLE + 1);
        EXPECT_EQ(fp_exception_flags, 0) << "the accumulator is cleared";
    }
};

// The mode in the record, the whole fcsr before the division, and the quotient that tells which
// way it was rounded.
struct dynamic_case {
    uint8_t rm;
    uint32_t fcsr;
    uint32_t quotient;  // 1 / 3
};

TEST_F(FloatHandlers, RoundingModeComesFromTheRecordOrFromFrm) {
    // The 24-bit significand of 1/3 is 0xAAAAAA plus two thirds of a unit. Nearest and upward
    // therefore give ...AB, downward and toward zero ...AA. Round to odd also gives ...AB, because
    // ...AA is even and the result is inexact.
    constexpr uint32_t ABOVE = 0x3EAAAAAB;  // 1/3 rounded up, also the nearest
    constexpr uint32_t BELOW = 0x3EAAAAAA;
    // 1/3 separates the modes into two groups only, so nearest and upward look alike here, as do
    // toward zero and downward. The last rows show that fcsr bits above frm can affect a dynamic
    // mode: with bit 12 set, frm 3 no longer rounds up.
    const dynamic_case cases[] = {
        {0, 0, ABOVE},
        {1, 0, BELOW},
        {2, 0, BELOW},
        {3, 0, ABOVE},
        {4, 0, ABOVE},
        {5, 0, BELOW},  // reserved: toward zero
        {6, 0, ABOVE},  // round to odd
        {RM_DYNAMIC, 0 << FRM_SHIFT, ABOVE},
        {RM_DYNAMIC, 1 << FRM_SHIFT, BELOW},
        {RM_DYNAMIC, 2 << FRM_SHIFT, BELOW},
        {RM_DYNAMIC, 3 << FRM_SHIFT, ABOVE},
        {RM_DYNAMIC, 6 << FRM_SHIFT, ABOVE},
        {RM_DYNAMIC, 7 << FRM_SHIFT, BELOW},  // frm 7 reaches the arithmetic as a toward-zero mode
        {1, 0 << FRM_SHIFT, BELOW},           // a static mode ignores frm
        {0, 1 << FRM_SHIFT, ABOVE},
        {RM_DYNAMIC, 1u << 8, ABOVE},         // fcsr bit 8 does not reach the mode
        {RM_DYNAMIC, 1u << 9, BELOW},         // bits 9 and up make an unnamed mode
        {RM_DYNAMIC, (1u << 12) | (3 << FRM_SHIFT), BELOW},
    };
    for (const dynamic_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rm " << int(c.rm) << " fcsr 0x" << std::hex << c.fcsr);
        // Reloaded for each case, since the previous run left NX set.
        rv.fcsr = c.fcsr;
        rv.F[1] = ONE;
        rv.F[2] = THREE;
        expect_sequential_end(run(handler_record(INSN_FDIVS, 3, 1, 2, c.rm)));
        EXPECT_EQ(rv.F[3], c.quotient);
        EXPECT_EQ(rv.fcsr, c.fcsr | FP_FLAG_INEXACT) << "only NX added; frm and the bits above untouched";
    }
}

TEST_F(FloatHandlers, FlagsAccrueUntilTheGuestClearsThem) {
    rv.F[1] = ONE;
    rv.F[2] = PLUS_ZERO;
    rv.F[3] = MINUS_ONE;
    // A non-zero frm, so that the later checks can show that accruing flags does not disturb it.
    rv.fcsr = 2 << FRM_SHIFT;
    run(handler_record(INSN_FDIVS, 4, 1, 2));  // 1 / 0
    EXPECT_EQ(rv.F[4], 0x7F800000u);
    EXPECT_EQ(rv.fcsr & FFLAGS_MASK, FP_FLAG_DIVIDE_BY_ZERO);
    run(handler_record(INSN_FADDS, 5, 1, 1));  // exact: raises nothing
    EXPECT_EQ(rv.F[5], TWO);
    // The exact addition neither adds a flag nor clears the one from the division: new flags are
    // ORed in.
    EXPECT_EQ(rv.fcsr & FFLAGS_MASK, FP_FLAG_DIVIDE_BY_ZERO);
    run(handler_record(INSN_FSQRTS, 6, 3, 0, RM_DYNAMIC));  // sqrt(-1)
    EXPECT_EQ(rv.F[6], FP32_CANONICAL_NAN);
    EXPECT_EQ(rv.fcsr & FFLAGS_MASK, FP_FLAG_DIVIDE_BY_ZERO | FP_FLAG_INVALID);
    EXPECT_EQ(rv.fcsr >> FRM_SHIFT, 2u);
    // Clears the five flag bits as a guest would and keeps frm. If old flags were still held
    // elsewhere, the next addition would bring them back.
    rv.fcsr &= ~0x1Fu;
    expect_sequential_end(run(handler_record(INSN_FADDS, 5, 1, 1)));
    EXPECT_EQ(rv.fcsr, 2u << FRM_SHIFT);
}

// Kinds whose destination is an integer register, and conversions from one.
struct integer_case {
    uint16_t kind;
    uint32_t a, b;
    uint8_t rm;
    uint32_t result;
    uint32_t flags;
};

TEST_F(FloatHandlers, IntegerDestinationsAndSources) {
    // -0.4 to unsigned shows how the mode decides the flag. Toward zero it becomes 0, which is in
    // range, so the result is only inexact. Downward it becomes -1, which is out of range, so the
    // result is clamped to 0 and only invalid is raised, without inexact. Likewise 2^31 is one too
    // large for a signed word and gives 0x7FFFFFFF.
    const integer_case to_integer[] = {
        {INSN_FCVTWS, 0x40200000, 0, 0, 2, FP_FLAG_INEXACT},                  // 2.5 to nearest even
        {INSN_FCVTWS, 0xC0200000, 0, 4, 0xFFFFFFFD, FP_FLAG_INEXACT},         // -2.5 away from zero
        {INSN_FCVTWS, 0x4F000000, 0, 0, 0x7FFFFFFF, FP_FLAG_INVALID},         // 2^31
        {INSN_FCVTWUS, 0xBF800000, 0, 0, 0, FP_FLAG_INVALID},                  // -1.0
        {INSN_FCVTWUS, 0xBECCCCCD, 0, 1, 0, FP_FLAG_INEXACT},                  // -0.4 toward zero
        {INSN_FCVTWUS, 0xBECCCCCD, 0, 2, 0, FP_FLAG_INVALID},                  // -0.4 down
        {INSN_FCVTWUS, 0x4F7FFFFF, 0, 0, 0xFFFFFF00, 0},
        {INSN_FMVXW, SIGNALLING_NAN, 0, 0, SIGNALLING_NAN, 0},
        {INSN_FEQS, PLUS_ZERO, MINUS_ZERO, 0, 1, 0},
        {INSN_FEQS, QUIET_NAN_WITH_PAYLOAD, ONE, 0, 0, 0},
        {INSN_FLTS, QUIET_NAN_WITH_PAYLOAD, ONE, 0, 0, FP_FLAG_INVALID},
        {INSN_FLTS, MINUS_ONE, ONE, 0, 1, 0},
        {INSN_FLES, ONE, ONE, 0, 1, 0},
        {INSN_FLES, TWO, ONE, 0, 0, 0},
        {INSN_FCLASSS, MINUS_ZERO, 0, 0, 0x008, 0},
    };
    for (const integer_case &c : to_integer) {
        SCOPED_TRACE(insn_names[c.kind]);
        rv.fcsr = 0;
        // A marker value, so that an expected 0 proves that the register was written.
        rv.X[7] = 0xDEADBEEF;
        rv.F[1] = c.a;
        rv.F[2] = c.b;
        expect_sequential_end(run(handler_record(c.kind, 7, 1, 2, c.rm)));
        EXPECT_EQ(rv.X[7], c.result);
        EXPECT_EQ(rv.fcsr, c.flags);
    }
    // Above 2^24 neighbouring floats are 2 apart, so 2^24 + 1 is a tie: nearest takes the even
    // 2^24, while mode 3 goes up to 2^24 + 2. For 0xFFFFFFFF, nearest gives 2^32 and toward zero
    // gives 4294967040. The signed 0x80000000 is -2^31 and exact.
    const integer_case from_integer[] = {
        {INSN_FCVTSW, 0x80000000, 0, 0, 0xCF000000, 0},
        {INSN_FCVTSW, 0x01000001, 0, 0, 0x4B800000, FP_FLAG_INEXACT},  // 2^24 + 1 to nearest
        {INSN_FCVTSW, 0x01000001, 0, 3, 0x4B800001, FP_FLAG_INEXACT},
        {INSN_FCVTSWU, 0xFFFFFFFF, 0, 0, 0x4F800000, FP_FLAG_INEXACT},
        {INSN_FCVTSWU, 0xFFFFFFFF, 0, 1, 0x4F7FFFFF, FP_FLAG_INEXACT},
        {INSN_FMVWX, 0xFF800001, 0, 0, 0xFF800001, 0},
    };
    for (const integer_case &c : from_integer) {
        SCOPED_TRACE(insn_names[c.kind]);
        rv.fcsr = 0;
        rv.X[5] = c.a;
        expect_sequential_end(run(handler_record(c.kind, 0, 5, 0, c.rm)));  // F[0] is an ordinary register
        EXPECT_EQ(rv.F[0], c.result);
        EXPECT_EQ(rv.fcsr, c.flags);
    }
}

TEST_F(FloatHandlers, X0DestinationStillRaisesFlags) {
    // The result column plays no part here, as x0 must read zero afterwards. The flags must still
    // appear, so a handler may not skip the operation just because its result is dropped.
    const integer_case cases[] = {
        {INSN_FCVTWS, QUIET_NAN_WITH_PAYLOAD, 0, 0, 0, FP_FLAG_INVALID},
        {INSN_FCVTWUS, 0x3FC00000, 0, 0, 0, FP_FLAG_INEXACT},
        {INSN_FEQS, SIGNALLING_NAN, ONE, 0, 0, FP_FLAG_INVALID},
        {INSN_FLES, QUIET_NAN_WITH_PAYLOAD, ONE, 0, 0, FP_FLAG_INVALID},
        {INSN_FCLASSS, ONE, 0, 0, 0, 0},
        {INSN_FMVXW, ONE, 0, 0, 0, 0},
    };
    for (const integer_case &c : cases) {
        SCOPED_TRACE(insn_names[c.kind]);
        rv.fcsr = 0;
        rv.F[1] = c.a;
        rv.F[2] = c.b;
        expect_sequential_end(run(handler_record(c.kind, 0, 1, 2)));
        EXPECT_EQ(rv.X[0], 0u);
        EXPECT_EQ(rv.fcsr, c.flags);
    }
}

// Kinds with a binary32 destination: sources F[1], F[2], F[3] (rs3 in imm).
struct float_case {
    uint16_t kind;
    uint32_t a, b, c;
    uint32_t result;
    uint32_t flags;
};

TEST_F(FloatHandlers, FloatDestinations) {
    constexpr uint32_t SEVEN = 0x40E00000, FIVE = 0x40A00000;
    // With 2, 3 and 1 the fused kinds give 6 + 1, 6 - 1, -6 + 1 and -6 - 1, so each sign mix has
    // its own result. The inexact product is 2^-126 x (1 - 2^-46): it rounds up to the smallest
    // normal number, so no underflow is raised. Infinity times zero raises invalid even when the
    // addend is a quiet NaN.
    const float_case cases[] = {
        {INSN_FADDS, ONE, TWO, 0, THREE, 0},
        {INSN_FADDS, QUIET_NAN_WITH_PAYLOAD, ONE, 0, FP32_CANONICAL_NAN, 0},
        {INSN_FADDS, SIGNALLING_NAN, ONE, 0, FP32_CANONICAL_NAN, FP_FLAG_INVALID},
        {INSN_FSUBS, ONE, TWO, 0, MINUS_ONE, 0},
        {INSN_FMULS, TWO, THREE, 0, 0x40C00000, 0},
        {INSN_FMULS, 0x3F7FFFFE, 0x00800001, 0, 0x00800000, FP_FLAG_INEXACT},  // not tiny after rounding
        {INSN_FDIVS, PLUS_ZERO, PLUS_ZERO, 0, FP32_CANONICAL_NAN, FP_FLAG_INVALID},
        {INSN_FDIVS, MINUS_ONE, PLUS_ZERO, 0, 0xFF800000, FP_FLAG_DIVIDE_BY_ZERO},
        {INSN_FSQRTS, 0x40800000, 0, 0, TWO, 0},
        {INSN_FSQRTS, MINUS_ZERO, 0, 0, MINUS_ZERO, 0},
        {INSN_FMADDS, TWO, THREE, ONE, SEVEN, 0},
        {INSN_FMSUBS, TWO, THREE, ONE, FIVE, 0},
        {INSN_FNMSUBS, TWO, THREE, ONE, FIVE | 0x80000000, 0},
        {INSN_FNMADDS, TWO, THREE, ONE, SEVEN | 0x80000000, 0},
        {INSN_FMADDS, 0x7F800000, PLUS_ZERO, QUIET_NAN_WITH_PAYLOAD, FP32_CANONICAL_NAN, FP_FLAG_INVALID},
        {INSN_FSGNJS, ONE, MINUS_ZERO, 0, MINUS_ONE, 0},
        {INSN_FSGNJS, NEGATIVE_QUIET_NAN, ONE, 0, 0x7FC00000, 0},
        {INSN_FSGNJNS, SIGNALLING_NAN, SIGNALLING_NAN, 0, SIGNALLING_NAN | 0x80000000, 0},  // negates
        {INSN_FSGNJNS, MINUS_ONE, MINUS_ONE, 0, ONE, 0},
        {INSN_FSGNJXS, NEGATIVE_QUIET_NAN, NEGATIVE_QUIET_NAN, 0, 0x7FC00000, 0},  // absolute value
        {INSN_FSGNJXS, MINUS_ONE, MINUS_ONE, 0, ONE, 0},
        {INSN_FSGNJXS, ONE, MINUS_ONE, 0, MINUS_ONE, 0},
    };
    for (const float_case &c : cases) {
        SCOPED_TRACE(testing::Message() << insn_names[c.kind] << " " << std::hex << c.a << " " << c.b << " " << c.c);
        rv.fcsr = 0;
        rv.F[1] = c.a;
        rv.F[2] = c.b;
        rv.F[3] = c.c;
        expect_sequential_end(run(handler_record(c.kind, 4, 1, 2, 0, 3)));
        EXPECT_EQ(rv.F[4], c.result);
        EXPECT_EQ(rv.fcsr, c.flags);
    }
}

// With inexact accrued the host may compute the rounded kinds: each gives
// the destination and fcsr that the software alone gives, in static and
// dynamic modes, the signs of the multiply-adds flipped as before.
TEST_F(FloatHandlers, HostArithmeticLeavesWhatTheSoftwareLeaves) {
    const uint16_t kinds[] = {INSN_FADDS,  INSN_FSUBS,  INSN_FMULS,  INSN_FDIVS,  INSN_FSQRTS,
                              INSN_FMADDS, INSN_FMSUBS, INSN_FNMSUBS, INSN_FNMADDS};
    const uint8_t modes[] = {0, 1, 2, 3, 4, RM_DYNAMIC};
    // A fixed seed makes a failure repeatable.
    std::mt19937 g(3);
    for (int i = 0; i < 20000; i++) {
        // The kind changes on every step and the mode after each round of 9 kinds, so 54 steps
        // cover every pair and 20000 steps visit each about 370 times.
        uint16_t kind = kinds[i % std::size(kinds)];
        uint8_t rm = modes[(i / std::size(kinds)) % std::size(modes)];
        // Inexact is always set beforehand, the condition under which the host may be used. frm
        // stays within 0 to 3, and invalid is preset about half the time to check that old flags
        // survive on both paths.
        uint32_t fcsr = (g() % 4 << FRM_SHIFT) | FP_FLAG_INEXACT | (g() % 2 ? FP_FLAG_INVALID : 0);
        uint32_t a, b;
        fp32_random_pair(g, &a, &b);
        uint32_t c = fp32_random_operand(g);
        uint32_t result[2], flags[2];
        // Software first, then host. All inputs, fcsr included, are loaded again for each run,
        // because the first run may have added flags; the bool indexes the two results.
        for (bool host : {false, true}) {
            fp32_host_enabled = host;
            rv.fcsr = fcsr;
            rv.F[1] = a;
            rv.F[2] = b;
            rv.F[3] = c;
            expect_sequential_end(run(handler_record(kind, 4, 1, 2, rm, 3)));
            result[host] = rv.F[4];
            flags[host] = rv.fcsr;
        }
        ASSERT_EQ(result[true], result[false]) << insn_names[kind] << " rm " << int(rm) << std::hex << " " << a
                                               << " " << b << " " << c;
        ASSERT_EQ(flags[true], flags[false]) << insn_names[kind] << " rm " << int(rm);
    }
}

TEST_F(FloatHandlers, DestinationMaySharePlaceWithASource) {
    rv.F[1] = TWO;
    rv.F[2] = THREE;
    // 2 x 3 + 2 = 8. f1 is factor, addend and destination at once, so it has to be read in full
    // before it is written.
    run(handler_record(INSN_FMADDS, 1, 1, 2, 0, 1));  // f1 = f1 x f2 + f1
    EXPECT_EQ(rv.F[1], 0x41000000u);         // 8
}

// One row serves both kinds. The invalid flag depends on the operands only, so minimum and maximum
// share it.
struct min_max_case {
    uint32_t a, b;
    uint32_t min, max;
    bool invalid;
};

TEST_F(FloatHandlers, MinimumAndMaximum) {
    // A single NaN loses to the other operand, even to a number; two NaNs give the canonical one.
    // Only a signalling NaN raises invalid. The zeros are ordered, -0 below +0, in whichever order
    // they come, which a plain float comparison would miss because it calls them equal.
    const min_max_case cases[] = {
        {SIGNALLING_NAN, ONE, ONE, ONE, true},
        {ONE, SIGNALLING_NAN, ONE, ONE, true},
        {QUIET_NAN_WITH_PAYLOAD, MINUS_ONE, MINUS_ONE, MINUS_ONE, false},
        {NEGATIVE_QUIET_NAN, 0x00000001, 0x00000001, 0x00000001, false},
        {QUIET_NAN_WITH_PAYLOAD, NEGATIVE_QUIET_NAN, FP32_CANONICAL_NAN, FP32_CANONICAL_NAN, false},
        {SIGNALLING_NAN, QUIET_NAN_WITH_PAYLOAD, FP32_CANONICAL_NAN, FP32_CANONICAL_NAN, true},
        {PLUS_ZERO, MINUS_ZERO, MINUS_ZERO, PLUS_ZERO, false},
        {MINUS_ZERO, PLUS_ZERO, MINUS_ZERO, PLUS_ZERO, false},
        {MINUS_ONE, ONE, MINUS_ONE, ONE, false},
        {0xC0000000, MINUS_ONE, 0xC0000000, MINUS_ONE, false},
        {TWO, ONE, ONE, TWO, false},
        {0xFF800000, 0x7F800000, 0xFF800000, 0x7F800000, false},
        {0x80000001, PLUS_ZERO, 0x80000001, PLUS_ZERO, false},
    };
    for (const min_max_case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b);
        for (uint16_t kind : {INSN_FMINS, INSN_FMAXS}) {
            // A non-zero frm shows that these kinds leave it in place while adding at most the
            // invalid flag.
            rv.fcsr = 3 << FRM_SHIFT;
            rv.F[1] = c.a;
            rv.F[2] = c.b;
            expect_sequential_end(run(handler_record(kind, 3, 1, 2)));
            EXPECT_EQ(rv.F[3], kind == INSN_FMINS ? c.min : c.max) << insn_names[kind];
            EXPECT_EQ(rv.fcsr, (3u << FRM_SHIFT) | (c.invalid ? FP_FLAG_INVALID : 0));
        }
    }
}

TEST_F(FloatHandlers, ClassOfEachKindOfValue) {
    // Each mask has a single bit, and the values sit at the edges between classes: 0x007FFFFF is
    // the largest subnormal and 0x00800000 the smallest normal number; 0xFFBFFFFF is still
    // signalling because bit 22 is clear, and 0x7FC00000 is quiet.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0xFF800000, 0x001}, {0xBF800000, 0x002}, {0x80800000, 0x002}, {0x807FFFFF, 0x004},
        {0x80000001, 0x004}, {0x80000000, 0x008}, {0x00000000, 0x010}, {0x00000001, 0x020},
        {0x007FFFFF, 0x020}, {0x00800000, 0x040}, {0x7F7FFFFF, 0x040}, {0x7F800000, 0x080},
        {0x7F800001, 0x100}, {0xFFBFFFFF, 0x100}, {0x7FC00000, 0x200}, {0xFFFFFFFF, 0x200},
    };
    for (const auto &[value, mask] : cases) {
        rv.fcsr = 0;
        rv.F[9] = value;
        // The destination is X[10], an integer register, although the source is F[9].
        expect_sequential_end(run(handler_record(INSN_FCLASSS, 10, 9, 0)));
        EXPECT_EQ(rv.X[10], mask) << std::hex << value;
        EXPECT_EQ(rv.fcsr, 0u);
    }
}

TEST_F(FloatHandlers, LoadAndStoreMoveBitsThroughTheCallbacks) {
    rv.X[5] = 0x1004;
    // A signalling NaN must arrive bit for bit. Passing it through float arithmetic could turn it
    // quiet or raise a flag.
    io.value = SIGNALLING_NAN;
    // The offset is signed: 0x1004 - 4 = 0x1000.
    expect_sequential_end(run(handler_record(INSN_FLW, 8, 5, 0, 0, -4)));
    EXPECT_EQ(io.reads, 1);
    EXPECT_EQ(io.address, 0x1000u);
    EXPECT_EQ(rv.F[8], SIGNALLING_NAN);

    rv.F[9] = 0xFFC00001;
    // 0x1004 + 0x7FF = 0x1803, with the largest positive offset a 12-bit immediate can hold.
    expect_sequential_end(run(handler_record(INSN_FSW, 0, 5, 9, 0, 0x7FF)));
    EXPECT_EQ(io.writes, 1);
    EXPECT_EQ(io.address, 0x1803u) << "misaligned is fine when allowed";
    EXPECT_EQ(io.value, 0xFFC00001u);
    EXPECT_EQ(rv.fcsr, 0u);
    EXPECT_EQ(io.traps, 0);
}

TEST_F(FloatHandlers, MisalignedLoadAndStoreTrapWhenNotAllowed) {
    // Turns the alignment check on for this test. Both effective addresses, 0x1002 and 0x1001,
    // then fail it.
    attr.misaligned_ok = false;
    rv.X[5] = 0x1000;
    rv.F[8] = ONE;
    struct {
        ir_record ir;
        uint32_t cause;
    } cases[] = {
        {handler_record(INSN_FLW, 8, 5, 0, 0, 2), CAUSE_MISALIGNED_LOAD},
        {handler_record(INSN_FSW, 0, 5, 8, 0, 1), CAUSE_MISALIGNED_STORE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(insn_names[c.ir.opcode]);
        io = {};
        // False tells the caller that the chain stopped at a trap.
        EXPECT_FALSE(run(c.ir));
        EXPECT_EQ(io.traps, 1);
        EXPECT_EQ(io.reads + io.writes, 0);
        EXPECT_EQ(rv.mcause, c.cause);
        EXPECT_EQ(rv.mtval, 0x1000u + c.ir.imm);
        // PC stays on the trapping instruction, yet the attempt is counted as one cycle.
        EXPECT_EQ(rv.PC, PC);
        EXPECT_EQ(rv.cycle_count, CYCLE + 1);
        // For the load this proves that the destination kept its old value.
        EXPECT_EQ(rv.F[8], ONE);
    }
    // 0x1008 is aligned, so the load goes through with the check still on.
    io = {};
    EXPECT_TRUE(run(handler_record(INSN_FLW, 8, 5, 0, 0, 8)));
    EXPECT_EQ(io.reads, 1);
}

TEST_F(FloatHandlers, ContinuesWithTheNextRecordOfTheBlock) {
    ir_record add = handler_record(INSN_FADDS, 3, 1, 2);
    // Reads F[3], which the addition before it writes. X[4] can hold 3.0 only if both records ran
    // in order, and PC and count advance by two steps.
    ir_record move = handler_record(INSN_FMVXW, 4, 3, 0);
    rv.F[1] = ONE;
    rv.F[2] = TWO;
    EXPECT_TRUE(run(placed_block({add, move})));
    EXPECT_EQ(rv.X[4], THREE);
    EXPECT_EQ(rv.PC, PC + 8);
    EXPECT_EQ(rv.cycle_count, CYCLE + 2);
}

}  // namespace

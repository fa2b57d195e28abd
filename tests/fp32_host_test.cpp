// The binary32 arithmetic against the host's floating-point unit, in the
// four IEEE rounding modes the host has, on random operands: results and
// flags; and the handlers' arithmetic, which lets the host stand in, against
// the software in every mode. This file is compiled with strict
// floating-point semantics so that the host operations honour the dynamic
// rounding mode and raise their flags.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "float_arithmetic.h"
#include "fp32.h"
#include "fp32_host.h"
#include "fp32_operands.h"

namespace {

// Per operation this makes 400000 operand triples over the four host modes and 900000 over the
// nine mode values of the handler test.
constexpr int CASES_PER_MODE = 100000;

// One rounding direction in both notations: host is what fesetround takes, mode what fp_round_mode
// takes.
struct host_mode {
    int host;
    uint8_t mode;
};
// Ties away from zero and rounding to odd have no row here, so those modes are checked only
// between the handlers and the software.
const host_mode HOST_MODES[] = {
    {FE_TONEAREST, FP_ROUND_NEAREST_EVEN},
    {FE_TOWARDZERO, FP_ROUND_TOWARD_ZERO},
    {FE_DOWNWARD, FP_ROUND_DOWN},
    {FE_UPWARD, FP_ROUND_UP},
};

// Translates the host's sticky exception bits into the FP_FLAG_ bits. It reads without clearing,
// so a caller clears them before the operation and calls this before any other floating-point work
// can add to them.
uint8_t host_flags() {
    int raised = fetestexcept(FE_ALL_EXCEPT);
    return (raised & FE_INVALID ? FP_FLAG_INVALID : 0) | (raised & FE_DIVBYZERO ? FP_FLAG_DIVIDE_BY_ZERO : 0) |
           (raised & FE_OVERFLOW ? FP_FLAG_OVERFLOW : 0) | (raised & FE_UNDERFLOW ? FP_FLAG_UNDERFLOW : 0) |
           (raised & FE_INEXACT ? FP_FLAG_INEXACT : 0);
}

// Moves the bits without converting the value: 0x3F800000 becomes 1.0f, not 1065353216.0f.
float as_float(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t as_bits(float value) { return std::bit_cast<uint32_t>(value); }
// With the sign dropped, infinity is exactly 0x7F800000 and every NaN lies above it: 0xFFC00000
// becomes 0x7FC00000 and counts, 0xFF800000 does not.
bool is_nan_bits(uint32_t a) { return (a & 0x7FFFFFFF) > 0x7F800000; }

// The attribute allows the fused instruction in this function alone, so the rest of the file still
// runs on a processor without it. Call it only after __builtin_cpu_supports("fma") has said yes,
// otherwise the instruction may be illegal.
[[gnu::target("fma")]] float host_fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }

// An operation in software, on the host, and the handler kind that
// computes it.
struct arithmetic {
    const char *name;
    // Works on bit patterns, rounds by fp_round_mode and reports in fp_exception_flags, so callers
    // set both globals before the call. Operations with fewer operands ignore the rest.
    uint32_t (*ours)(uint32_t a, uint32_t b, uint32_t c);
    // Rounds by the mode set with fesetround and leaves its exceptions in the host's
    // floating-point environment.
    float (*host)(float a, float b, float c);
    uint16_t kind;
};

// A new entry is picked up by both parameterized tests. Its name also becomes part of the test
// name, so it must be unique and made of letters, digits and underscores, and STAND_IN_CASES
// refers to entries by it.
const arithmetic ARITHMETIC[] = {
    {"add", [](uint32_t a, uint32_t b, uint32_t) { return fp32_add(a, b); }, [](float a, float b, float) { return a + b; },
     INSN_FADDS},
    {"sub", [](uint32_t a, uint32_t b, uint32_t) { return fp32_sub(a, b); }, [](float a, float b, float) { return a - b; },
     INSN_FSUBS},
    {"mul", [](uint32_t a, uint32_t b, uint32_t) { return fp32_mul(a, b); }, [](float a, float b, float) { return a * b; },
     INSN_FMULS},
    {"div", [](uint32_t a, uint32_t b, uint32_t) { return fp32_div(a, b); }, [](float a, float b, float) { return a / b; },
     INSN_FDIVS},
    {"sqrt", [](uint32_t a, uint32_t, uint32_t) { return fp32_sqrt(a); },
     [](float a, float, float) { return std::sqrt(a); }, INSN_FSQRTS},
    {"fma", [](uint32_t a, uint32_t b, uint32_t c) { return fp32_fma(a, b, c); }, host_fma, INSN_FMADDS},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// arithmetic; without it a parameter would be printed as raw bytes.
void PrintTo(const arithmetic &op, std::ostream *os) { *os << op.name; }

// An addend that nearly cancels a x b, so that fused sums lose many bits.
uint32_t cancelling_addend(std::mt19937 &g, uint32_t a, uint32_t b) {
    // The product is only a starting point, so it is rounded to nearest whatever mode is tested.
    // This changes the host's mode and may raise flags, which is why callers draw operands before
    // they set the mode and clear the flags.
    fesetround(FE_TONEAREST);
    uint32_t product = as_bits(as_float(a) * as_float(b));
    // Flipping the top bit negates the product: for 3 x 3 it is 0x41100000 (9), and the neighbour
    // is drawn from 0xC1100000 (-9).
    return fp32_random_neighbour(g, product ^ 0x80000000);
}

// The host gives a quiet NaN for an infinite times zero product plus a quiet
// NaN without raising invalid; here that case is invalid, tested elsewhere.
bool host_differs_by_rule(uint32_t a, uint32_t b, uint32_t c) {
    auto infinite = [](uint32_t x) { return (x & 0x7FFFFFFF) == 0x7F800000; };
    auto zero = [](uint32_t x) { return (x & 0x7FFFFFFF) == 0; };
    return is_nan_bits(c) && ((infinite(a) && zero(b)) || (zero(a) && infinite(b)));
}

class Fp32Host : public testing::TestWithParam<arithmetic> {};

TEST_P(Fp32Host, AgreesWithTheHostInEveryIeeeMode) {
    const arithmetic &op = GetParam();
    if (op.host == host_fma && !__builtin_cpu_supports("fma")) GTEST_SKIP() << "the host has no fused multiply-add";
    // The fixed seed gives the same operands on each run, so a reported mismatch can be
    // reproduced.
    std::mt19937 g(42);
    int mismatches = 0;
    for (const host_mode &m : HOST_MODES) {
        for (int i = 0; i < CASES_PER_MODE; i++) {
            uint32_t a, b;
            fp32_random_pair(g, &a, &b);
            // About one addend in four is a cancelling one. It is drawn for operations that ignore
            // c too, so all of them see the same sequence of operands.
            uint32_t c = g() % 4 == 0 ? cancelling_addend(g, a, b) : fp32_random_operand(g);
            if (host_differs_by_rule(a, b, c) && op.host == host_fma) continue;
            // The order matters: mode first, then a clean set of flags, then the one operation,
            // and its flags are read before the mode goes back. Anything computed in between could
            // add flags that are not the operation's.
            fesetround(m.host);
            feclearexcept(FE_ALL_EXCEPT);
            uint32_t expected = as_bits(op.host(as_float(a), as_float(b), as_float(c)));
            uint8_t expected_flags = host_flags();
            fesetround(FE_TONEAREST);
            fp_round_mode = m.mode;
            fp_exception_flags = 0;
            uint32_t result = op.ours(a, b, c);
            // Any NaN matches any other, as the host's choice of sign and payload is its own.
            // Everything else must match bit for bit, so +0 and -0 count as different.
            bool same = is_nan_bits(expected) ? is_nan_bits(result) : result == expected;
            if (same && fp_exception_flags == expected_flags) continue;
            // Only the first eight mismatches are printed; the rest are counted, so a broken
            // operation does not flood the log with hundreds of thousands of reports.
            if (++mismatches <= 8)
                ADD_FAILURE() << op.name << " mode " << int(m.mode) << std::hex << " of " << a << " " << b << " "
                              << c << ": " << result << " flags " << int(fp_exception_flags) << ", host "
                              << expected << " flags " << int(expected_flags);
        }
    }
    // Both globals outlive the test, so they are put back for whatever runs next in the process.
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
    EXPECT_EQ(mismatches, 0);
}

float_outcome handle(const arithmetic &op, uint32_t a, uint32_t b, uint32_t c, uint8_t mode, uint32_t accrued) {
    return float_arithmetic_run(op.kind, a, b, c, mode, accrued);
}

// Gives the flags of this operation alone, as it starts from zero; callers add the accrued ones
// themselves before comparing with fflags. Both globals are reset afterwards, so no mode or flag
// carries over to the next computation.
uint32_t software(const arithmetic &op, uint32_t a, uint32_t b, uint32_t c, uint8_t mode, uint8_t *flags) {
    fp_round_mode = mode;
    fp_exception_flags = 0;
    uint32_t result = op.ours(a, b, c);
    *flags = fp_exception_flags;
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
    return result;
}

// In every mode value, named or not, before and after inexact has accrued:
// the software's result and flags, whoever computes them.
TEST_P(Fp32Host, HandlersGiveTheSoftwaresResultAndFlagsInEveryMode) {
    const arithmetic &op = GetParam();
    // For 7 the runner also stores 7 in frm, so the record's dynamic mode leads to 7 again and the
    // software is given that same value.
    const uint8_t modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 0x17};
    // Indexed by i % 4, so half of the cases start with inexact accrued, which the host needs
    // before it may stand in. The other half checks that flags missing at the start are still
    // raised.
    const uint32_t accrued_flags[] = {0, FP_FLAG_INEXACT, FP_FLAG_INEXACT | FP_FLAG_UNDERFLOW, FP_FLAG_INVALID};
    std::mt19937 g(11);
    int mismatches = 0, by_host = 0, cases = 0;
    for (uint8_t mode : modes) {
        for (int i = 0; i < CASES_PER_MODE; i++) {
            uint32_t a, b;
            fp32_random_pair(g, &a, &b);
            uint32_t c = g() % 4 == 0 ? cancelling_addend(g, a, b) : fp32_random_operand(g);
            uint8_t expected_flags;
            uint32_t expected = software(op, a, b, c, mode, &expected_flags);
            uint32_t accrued = accrued_flags[i % 4];
            float_outcome h = handle(op, a, b, c, mode, accrued);
            cases++;
            by_host += h.by_host;
            // Accrued flags must survive and new ones be added: with invalid accrued, an inexact
            // quotient has to leave both. Unlike the comparison with the host, NaN results must
            // match bit for bit here.
            if (h.result == expected && h.flags == (expected_flags | accrued)) continue;
            if (++mismatches <= 8)
                ADD_FAILURE() << op.name << " mode " << int(mode) << " after " << accrued << std::hex << " of " << a
                              << " " << b << " " << c << ": " << h.result << " flags " << int(h.flags)
                              << (h.by_host ? " from the host" : "") << ", software " << expected << " flags "
                              << int(expected_flags);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Without this the test would also pass if the software computed everything. More than 45000
    // of the 900000 cases must come from the host; with four usable modes and inexact accrued in
    // half the cases, 200000 is the most there could be.
    if (op.kind != INSN_FMADDS || fp32_host_has_fma) EXPECT_GT(by_host, cases / 20) << "cases the host gave";
}

// The name function replaces the default index, so a test ends in /add or /sqrt rather than /0 or
// /4.
INSTANTIATE_TEST_SUITE_P(Fp32, Fp32Host, testing::ValuesIn(ARITHMETIC),
                         [](const testing::TestParamInfo<arithmetic> &info) { return std::string(info.param.name); });

// Compares the text, not the pointers. An unknown name throws, so a misspelt table row fails its
// test instead of checking some other operation.
const arithmetic &arithmetic_named(const char *name) {
    for (const arithmetic &op : ARITHMETIC)
        if (std::string(op.name) == name) return op;
    throw std::invalid_argument(name);
}

// One row of the table below. The operands are bit patterns, with 0 in those the operation
// ignores; accrued is what fflags holds beforehand, and by_host is who is expected to compute.
struct stand_in_case {
    const char *what;
    const char *op;
    uint32_t a, b, c;
    uint8_t mode;
    uint32_t accrued;
    bool by_host;
};

constexpr uint32_t P0 = 0x00000000, N0 = 0x80000000, ONE = 0x3F800000, MINUS_ONE = 0xBF800000;
// BELOW_ONE is 1 - 2^-24, the largest value under 1. Times the smallest normal, 2^-126, it lies
// halfway between that and the largest subnormal: to nearest even it rounds up to a normal number
// although the exact product is tiny.
constexpr uint32_t TWO = 0x40000000, THREE = 0x40400000, HALF = 0x3F000000, BELOW_ONE = 0x3F7FFFFF;
constexpr uint32_t INF = 0x7F800000, MINUS_INF = 0xFF800000, LARGEST = 0x7F7FFFFF, SMALLEST_NORMAL = 0x00800000;
constexpr uint32_t SMALLEST = 0x00000001, QNAN_WITH_PAYLOAD = 0x7FC00123, MINUS_QNAN = 0xFFC00000;
// The signalling NaN has the top fraction bit clear and needs another fraction bit set, or it
// would be infinity. In 0x71800000 the exponent field is 227, and 227 - 127 = 100.
constexpr uint32_t SIGNALLING_NAN = 0x7F800001, TWO_TO_100 = 0x71800000;
constexpr uint32_t NX = FP_FLAG_INEXACT;
constexpr uint8_t RNE = FP_ROUND_NEAREST_EVEN, RTZ = FP_ROUND_TOWARD_ZERO, RDN = FP_ROUND_DOWN, RUP = FP_ROUND_UP;

// Where the host stands in and where the software must compute; either way
// the result and flags are the software's. Zeros: exact ones of a zero
// operand stand, exact cancellations and underflows do not.
const stand_in_case STAND_IN_CASES[] = {
    {"1 / 3", "div", ONE, THREE, 0, RNE, NX, true},
    {"1 / 3 toward zero", "div", ONE, THREE, 0, RTZ, NX, true},
    {"1 / 3 down", "div", ONE, THREE, 0, RDN, NX, true},
    {"1 / 3 up", "div", ONE, THREE, 0, RUP, NX, true},
    {"3 x 3 + 1", "fma", THREE, THREE, ONE, RNE, NX, true},
    {"3 x 3 + 1 down", "fma", THREE, THREE, ONE, RDN, NX, true},
    {"subnormal operand, normal sum", "add", 0x00800001, SMALLEST, 0, RNE, NX, true},
    {"subnormal operand, normal product", "mul", 0x00000003, TWO_TO_100, 0, RUP, NX, true},
    {"root of a subnormal", "sqrt", SMALLEST, 0, 0, RTZ, NX, true},
    {"1 / 3, nothing accrued", "div", ONE, THREE, 0, RNE, 0, false},
    {"1 / 3, other flags accrued", "div", ONE, THREE, 0, RNE, FP_FLAG_UNDERFLOW | FP_FLAG_OVERFLOW, false},
    {"1 / 3 nearest, ties away", "div", ONE, THREE, 0, FP_ROUND_NEAREST_AWAY, NX, false},
    {"1 / 3 odd", "div", ONE, THREE, 0, FP_ROUND_ODD, NX, false},
    {"1 / 3 mode 5", "div", ONE, THREE, 0, 5, NX, false},
    {"1 / 3 mode 7", "div", ONE, THREE, 0, 7, NX, false},
    {"1 / 3 mode 0x17", "div", ONE, THREE, 0, 0x17, NX, false},
    {"3 x 3 + 1 nearest, ties away", "fma", THREE, THREE, ONE, FP_ROUND_NEAREST_AWAY, NX, false},
    {"quiet NaN with payload + 1", "add", QNAN_WITH_PAYLOAD, ONE, 0, RNE, NX, false},
    {"signalling NaN x 1", "mul", SIGNALLING_NAN, ONE, 0, RUP, NX, false},
    {"1 / negative quiet NaN", "div", ONE, MINUS_QNAN, 0, RTZ, NX, false},
    {"root of a quiet NaN", "sqrt", QNAN_WITH_PAYLOAD, 0, 0, RNE, NX, false},
    {"1 x 1 + signalling NaN", "fma", ONE, ONE, SIGNALLING_NAN, RNE, NX, false},
    {"inf x 0 + quiet NaN", "fma", INF, P0, QNAN_WITH_PAYLOAD, RNE, NX, false},
    {"inf + 1", "add", INF, ONE, 0, RNE, NX, false},
    {"inf - inf", "sub", INF, INF, 0, RDN, NX, false},
    {"inf x 0", "mul", INF, P0, 0, RNE, NX, false},
    {"1 / -inf", "div", ONE, MINUS_INF, 0, RUP, NX, false},
    {"root of inf", "sqrt", INF, 0, 0, RNE, NX, false},
    {"1 x 1 + -inf", "fma", ONE, ONE, MINUS_INF, RTZ, NX, false},
    {"1 / 0", "div", ONE, P0, 0, RNE, NX, false},
    {"0 / 0", "div", P0, P0, 0, RNE, NX, false},
    {"root of -1", "sqrt", MINUS_ONE, 0, 0, RNE, NX, false},
    {"overflow", "mul", LARGEST, TWO, 0, RNE, NX, false},
    {"overflow toward zero", "mul", LARGEST, TWO, 0, RTZ, NX, false},
    {"overflow down", "mul", LARGEST, TWO, 0, RDN, NX, false},
    {"overflow up", "mul", LARGEST, TWO, 0, RUP, NX, false},
    {"largest, exact", "add", LARGEST, P0, 0, RNE, NX, false},
    {"tiny, rounds to the smallest normal", "mul", SMALLEST_NORMAL, BELOW_ONE, 0, RNE, NX, false},
    {"tiny toward zero", "mul", SMALLEST_NORMAL, BELOW_ONE, 0, RTZ, NX, false},
    {"tiny down", "mul", SMALLEST_NORMAL, BELOW_ONE, 0, RDN, NX, false},
    {"tiny up", "mul", SMALLEST_NORMAL, BELOW_ONE, 0, RUP, NX, false},
    {"half the smallest", "mul", SMALLEST, HALF, 0, RNE, NX, false},
    {"half the smallest up", "mul", SMALLEST, HALF, 0, RUP, NX, false},
    {"exact subnormal", "mul", SMALLEST_NORMAL, HALF, 0, RDN, NX, false},
    {"tiny fused", "fma", SMALLEST_NORMAL, BELOW_ONE, SMALLEST | N0, RUP, NX, false},
    {"1 + -1", "add", ONE, MINUS_ONE, 0, RNE, NX, false},
    {"1 + -1 down", "add", ONE, MINUS_ONE, 0, RDN, NX, false},
    {"1 x 1 - 1", "fma", ONE, ONE, MINUS_ONE, RNE, NX, false},
    {"1 x 1 - 1 toward zero", "fma", ONE, ONE, MINUS_ONE, RTZ, NX, false},
    {"1 x 1 - 1 down", "fma", ONE, ONE, MINUS_ONE, RDN, NX, false},
    {"1 x 1 - 1 up", "fma", ONE, ONE, MINUS_ONE, RUP, NX, false},
    {"0 x 1 + -0 down", "fma", P0, ONE, N0, RDN, NX, true},
    {"-0 x 1 + +0 down", "fma", N0, ONE, P0, RDN, NX, true},
    {"3 x -0 + -0", "fma", THREE, N0, N0, RUP, NX, true},
    {"tiny x tiny + 0", "fma", SMALLEST, SMALLEST, P0, RNE, NX, false},
    {"tiny x tiny + 0 up", "fma", SMALLEST, SMALLEST, P0, RUP, NX, false},
    {"+0 + -0", "add", P0, N0, 0, RNE, NX, true},
    {"+0 + -0 down", "add", P0, N0, 0, RDN, NX, true},
    {"-0 - -0 down", "sub", N0, N0, 0, RDN, NX, true},
    {"-0 x 3", "mul", N0, THREE, 0, RTZ, NX, true},
    {"3 x +0 down", "mul", THREE, P0, 0, RDN, NX, true},
    {"tiny x tiny", "mul", SMALLEST, SMALLEST, 0, RNE, NX, false},
    {"tiny x -tiny down", "mul", SMALLEST, SMALLEST | N0, 0, RDN, NX, false},
    {"-0 / 3", "div", N0, THREE, 0, RUP, NX, true},
    {"tiny / 3", "div", SMALLEST, THREE, 0, RTZ, NX, false},
    {"tiny / huge", "div", SMALLEST_NORMAL, LARGEST, 0, RNE, NX, false},
    {"root of -0", "sqrt", N0, 0, 0, RDN, NX, true},
};

// The bits of a result do not always tell whether a flag was due: LARGEST x 2 toward zero
// overflows to 0x7F7FFFFF, the same bits as the exact LARGEST + 0. The table therefore expects the
// software for both, and likewise for results that are tiny or zero by cancellation.
TEST(Fp32Host, StandsInOnlyWhereNoFlagButAnAccruedInexactCanArise) {
    for (const stand_in_case &c : STAND_IN_CASES) {
        SCOPED_TRACE(c.what);
        const arithmetic &op = arithmetic_named(c.op);
        uint8_t expected_flags;
        uint32_t expected = software(op, c.a, c.b, c.c, c.mode, &expected_flags);
        float_outcome h = handle(op, c.a, c.b, c.c, c.mode, c.accrued);
        EXPECT_EQ(h.result, expected);
        EXPECT_EQ(h.flags, expected_flags | c.accrued);
        // On a host without fused multiply-add the fma rows still check result and flags; only the
        // question of who computed is left out.
        if (op.kind != INSN_FMADDS || fp32_host_has_fma) EXPECT_EQ(h.by_host, c.by_host);
    }
}

TEST(Fp32Host, SoftwareAloneWhenSwitchedOffOrWithoutFusedMultiplyAdd) {
    bool has_fma = fp32_host_has_fma;
    // Turning this off must affect the fused operation alone: the quotient below is still expected
    // from the host.
    fp32_host_has_fma = false;
    float_outcome fused = handle(arithmetic_named("fma"), THREE, THREE, ONE, RNE, NX);
    float_outcome quotient = handle(arithmetic_named("div"), ONE, THREE, 0, RNE, NX);
    // The saved value goes back, not true, because the machine may really lack the instruction.
    fp32_host_has_fma = has_fma;
    EXPECT_EQ(fused.result, 0x41200000u);  // 10
    EXPECT_FALSE(fused.by_host);
    EXPECT_TRUE(quotient.by_host);

    fp32_host_enabled = false;
    for (const arithmetic &op : ARITHMETIC) EXPECT_FALSE(handle(op, THREE, THREE, ONE, RNE, NX).by_host) << op.name;
    // The switch is shared by the whole process: left off, the tests that expect cases from the
    // host would fail.
    fp32_host_enabled = true;
}

// The host computes in the guest's mode and restores the process's after
// each operation.
TEST(Fp32Host, HostCodeKeepsItsRoundingMode) {
    // The checks below compare with the nearest mode, so a different mode at the start would make
    // them meaningless.
    ASSERT_EQ(fegetround(), FE_TONEAREST);
    for (uint8_t mode : {RTZ, RDN, RUP}) {
        EXPECT_TRUE(handle(arithmetic_named("div"), ONE, THREE, 0, mode, NX).by_host);
        EXPECT_EQ(fegetround(), FE_TONEAREST) << "after mode " << int(mode);
        // volatile keeps the compiler from working out the quotient at build time, where a
        // leftover rounding mode would not show.
        volatile float one = 1, three = 3;
        // To nearest, 1 / 3 is 0x3EAAAAAB; a mode left toward zero or down would give 0x3EAAAAAA.
        // Rounding up gives the same bits as nearest, so that leftover shows only in the
        // fegetround check above.
        EXPECT_EQ(as_bits(one / three), 0x3EAAAAABu) << "after mode " << int(mode);
    }
}

// The root depends only on the significand and the parity of the exponent:
// [1, 4) holds every case the root computation meets, checked exhaustively.
// The only flag is inexact, which holds when the host's root squared (exact
// in double precision) is not the operand.
TEST(Fp32Host, SquareRootOfEverySignificandAgreesWithTheHost) {
    constexpr uint32_t ONE = 0x3F800000, FOUR = 0x40800000;
    int mismatches = 0;
    for (const host_mode &m : HOST_MODES) {
        fesetround(m.host);
        fp_round_mode = m.mode;
        // Two exponents with 2^23 significands each: 16777216 operands in each mode.
        for (uint32_t a = ONE; a < FOUR; a++) {
            float root = std::sqrt(as_float(a));
            uint32_t expected = as_bits(root);
            // Inexact is worked out from the root, not read from the host: 2.25 has the root 1.5,
            // whose square is 2.25 again, so no flag; no float squares to 2, so its root is
            // inexact in every mode.
            uint8_t expected_flags = double(root) * double(root) != double(as_float(a)) ? FP_FLAG_INEXACT : 0;
            fp_exception_flags = 0;
            if (fp32_sqrt(a) == expected && fp_exception_flags == expected_flags) continue;
            if (++mismatches <= 8) ADD_FAILURE() << "mode " << int(m.mode) << " of 0x" << std::hex << a;
        }
    }
    fesetround(FE_TONEAREST);
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
    EXPECT_EQ(mismatches, 0);
}

// Float to integer: the host rounds to a 64-bit integer in the current mode
// (inexact when rounded, invalid for NaN and beyond 64 bits); the 32-bit
// conversions agree inside their range and saturate with invalid alone outside.
TEST(Fp32Host, ConversionsToIntegersAgreeWithTheHost) {
    std::mt19937 g(7);
    int mismatches = 0;
    for (const host_mode &m : HOST_MODES) {
        for (int i = 0; i < CASES_PER_MODE; i++) {
            uint32_t a = fp32_random_operand(g);
            // Keeps sign and fraction and sets the exponent field to 126 to 159, for magnitudes
            // from 0.5 to just under 2^33. That spans the limits of both 32-bit types, which
            // purely random exponents would seldom come near.
            if (i % 2) a = (a & 0x807FFFFF) | ((126 + g() % 34) << 23);  // mostly integers, near the limits
            fesetround(m.host);
            feclearexcept(FE_ALL_EXCEPT);
            long long host = std::llrint(as_float(a));
            uint8_t host_raised = host_flags();
            fesetround(FE_TONEAREST);
            bool host_valid = !(host_raised & FP_FLAG_INVALID);
            // When the host's conversion is invalid its integer says nothing about the sign, so
            // the operand's top bit decides. NaN counts as positive whatever its sign bit and so
            // saturates to the upper limit.
            bool negative = host_valid ? host < 0 : (a >> 31) && !is_nan_bits(a);

            fp_exception_flags = 0;
            uint32_t signed_result = uint32_t(fp32_to_int32(a, m.mode, true));
            uint8_t signed_flags = fp_exception_flags;
            // The range is judged after rounding: -0.5 toward zero gives 0, which fits the
            // unsigned type with inexact, while rounded down it gives -1, which does not.
            bool signed_fits = host_valid && host >= INT32_MIN && host <= INT32_MAX;
            // For 3000000000 the signed result saturates to 0x7FFFFFFF, while the unsigned one
            // below still fits. Negative values out of range give 0x80000000 here and 0 there.
            uint32_t signed_expected = signed_fits ? uint32_t(host) : negative ? 0x80000000 : 0x7FFFFFFF;

            fp_exception_flags = 0;
            uint32_t unsigned_result = fp32_to_uint32(a, m.mode, true);
            uint8_t unsigned_flags = fp_exception_flags;
            bool unsigned_fits = host_valid && host >= 0 && host <= UINT32_MAX;
            uint32_t unsigned_expected = unsigned_fits ? uint32_t(host) : negative ? 0 : 0xFFFFFFFF;

            // Out of range, invalid replaces the host's flags instead of joining them: -1.5 toward
            // zero is merely inexact for the 64-bit host, but the unsigned conversion must report
            // invalid alone.
            if (signed_result == signed_expected && signed_flags == (signed_fits ? host_raised : FP_FLAG_INVALID) &&
                unsigned_result == unsigned_expected &&
                unsigned_flags == (unsigned_fits ? host_raised : FP_FLAG_INVALID))
                continue;
            if (++mismatches <= 8)
                ADD_FAILURE() << "mode " << int(m.mode) << std::hex << " of " << a << ": " << signed_result << "/"
                              << int(signed_flags) << " and " << unsigned_result << "/" << int(unsigned_flags)
                              << ", host " << host << "/" << int(host_raised);
        }
    }
    fp_exception_flags = 0;
    EXPECT_EQ(mismatches, 0);
}

TEST(Fp32Host, ConversionsFromIntegersAgreeWithTheHost) {
    std::mt19937 g(9);
    int mismatches = 0;
    for (const host_mode &m : HOST_MODES) {
        for (int i = 0; i < CASES_PER_MODE; i++) {
            // The varying shift yields integers of many lengths: those of up to 24 bits convert
            // exactly, longer ones may have to be rounded.
            uint32_t x = g() >> (g() % 32);
            // Complementing gives small negative numbers and large unsigned ones at once: 5
            // becomes 0xFFFFFFFA, which is -6 signed and 4294967290 unsigned.
            if (i % 3 == 0) x = ~x;
            fesetround(m.host);
            feclearexcept(FE_ALL_EXCEPT);
            uint32_t host_signed = as_bits(static_cast<float>(static_cast<int32_t>(x)));
            uint8_t signed_raised = host_flags();
            // Cleared again, or an inexact raised by the signed conversion would be counted for
            // the unsigned one.
            feclearexcept(FE_ALL_EXCEPT);
            // Widening the unsigned x to 64 bits keeps its value, so 0xFFFFFFFF is converted as
            // 4294967295 and not as -1.
            uint32_t host_unsigned = as_bits(static_cast<float>(static_cast<int64_t>(x)));
            uint8_t unsigned_raised = host_flags();
            fesetround(FE_TONEAREST);
            // These conversions take the mode from the global, whereas those to integers are given
            // it as an argument.
            fp_round_mode = m.mode;
            fp_exception_flags = 0;
            // The conversion has to stand left of &&: it runs first, and only then are the flags
            // it raised read.
            bool signed_same = int32_to_fp32(static_cast<int32_t>(x)) == host_signed &&
                               fp_exception_flags == signed_raised;
            fp_exception_flags = 0;
            bool unsigned_same = uint32_to_fp32(x) == host_unsigned && fp_exception_flags == unsigned_raised;
            if (signed_same && unsigned_same) continue;
            if (++mismatches <= 8) ADD_FAILURE() << "mode " << int(m.mode) << " of 0x" << std::hex << x;
        }
    }
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

// The binary32 arithmetic against the host's floating-point unit, in the
// four IEEE rounding modes the host has, on random operands: results and
// flags. This file is compiled with strict floating-point semantics so that
// the host operations honour the dynamic rounding mode and raise their flags.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <random>

#include "fp32.h"
#include "fp32_operands.h"

namespace {

constexpr int CASES_PER_MODE = 100000;

struct host_mode {
    int host;
    uint8_t mode;
};
const host_mode HOST_MODES[] = {
    {FE_TONEAREST, FP_ROUND_NEAREST_EVEN},
    {FE_TOWARDZERO, FP_ROUND_TOWARD_ZERO},
    {FE_DOWNWARD, FP_ROUND_DOWN},
    {FE_UPWARD, FP_ROUND_UP},
};

uint8_t host_flags() {
    int raised = fetestexcept(FE_ALL_EXCEPT);
    return (raised & FE_INVALID ? FP_FLAG_INVALID : 0) | (raised & FE_DIVBYZERO ? FP_FLAG_DIVIDE_BY_ZERO : 0) |
           (raised & FE_OVERFLOW ? FP_FLAG_OVERFLOW : 0) | (raised & FE_UNDERFLOW ? FP_FLAG_UNDERFLOW : 0) |
           (raised & FE_INEXACT ? FP_FLAG_INEXACT : 0);
}

float as_float(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t as_bits(float value) { return std::bit_cast<uint32_t>(value); }
bool is_nan_bits(uint32_t a) { return (a & 0x7FFFFFFF) > 0x7F800000; }

[[gnu::target("fma")]] float host_fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }

struct arithmetic {
    const char *name;
    uint32_t (*ours)(uint32_t a, uint32_t b, uint32_t c);
    float (*host)(float a, float b, float c);
};

const arithmetic ARITHMETIC[] = {
    {"add", [](uint32_t a, uint32_t b, uint32_t) { return fp32_add(a, b); }, [](float a, float b, float) { return a + b; }},
    {"sub", [](uint32_t a, uint32_t b, uint32_t) { return fp32_sub(a, b); }, [](float a, float b, float) { return a - b; }},
    {"mul", [](uint32_t a, uint32_t b, uint32_t) { return fp32_mul(a, b); }, [](float a, float b, float) { return a * b; }},
    {"div", [](uint32_t a, uint32_t b, uint32_t) { return fp32_div(a, b); }, [](float a, float b, float) { return a / b; }},
    {"sqrt", [](uint32_t a, uint32_t, uint32_t) { return fp32_sqrt(a); },
     [](float a, float, float) { return std::sqrt(a); }},
    {"fma", [](uint32_t a, uint32_t b, uint32_t c) { return fp32_fma(a, b, c); }, host_fma},
};

void PrintTo(const arithmetic &op, std::ostream *os) { *os << op.name; }

// An addend that nearly cancels a x b, so that fused sums lose many bits.
uint32_t cancelling_addend(std::mt19937 &g, uint32_t a, uint32_t b) {
    fesetround(FE_TONEAREST);
    uint32_t product = as_bits(as_float(a) * as_float(b));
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
    std::mt19937 g(42);
    int mismatches = 0;
    for (const host_mode &m : HOST_MODES) {
        for (int i = 0; i < CASES_PER_MODE; i++) {
            uint32_t a, b;
            fp32_random_pair(g, &a, &b);
            uint32_t c = g() % 4 == 0 ? cancelling_addend(g, a, b) : fp32_random_operand(g);
            if (host_differs_by_rule(a, b, c) && op.host == host_fma) continue;
            fesetround(m.host);
            feclearexcept(FE_ALL_EXCEPT);
            uint32_t expected = as_bits(op.host(as_float(a), as_float(b), as_float(c)));
            uint8_t expected_flags = host_flags();
            fesetround(FE_TONEAREST);
            fp_round_mode = m.mode;
            fp_exception_flags = 0;
            uint32_t result = op.ours(a, b, c);
            bool same = is_nan_bits(expected) ? is_nan_bits(result) : result == expected;
            if (same && fp_exception_flags == expected_flags) continue;
            if (++mismatches <= 8)
                ADD_FAILURE() << op.name << " mode " << int(m.mode) << std::hex << " of " << a << " " << b << " "
                              << c << ": " << result << " flags " << int(fp_exception_flags) << ", host "
                              << expected << " flags " << int(expected_flags);
        }
    }
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Fp32, Fp32Host, testing::ValuesIn(ARITHMETIC),
                         [](const testing::TestParamInfo<arithmetic> &info) { return std::string(info.param.name); });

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
        for (uint32_t a = ONE; a < FOUR; a++) {
            float root = std::sqrt(as_float(a));
            uint32_t expected = as_bits(root);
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
            if (i % 2) a = (a & 0x807FFFFF) | ((126 + g() % 34) << 23);  // mostly integers, near the limits
            fesetround(m.host);
            feclearexcept(FE_ALL_EXCEPT);
            long long host = std::llrint(as_float(a));
            uint8_t host_raised = host_flags();
            fesetround(FE_TONEAREST);
            bool host_valid = !(host_raised & FP_FLAG_INVALID);
            bool negative = host_valid ? host < 0 : (a >> 31) && !is_nan_bits(a);

            fp_exception_flags = 0;
            uint32_t signed_result = uint32_t(fp32_to_int32(a, m.mode, true));
            uint8_t signed_flags = fp_exception_flags;
            bool signed_fits = host_valid && host >= INT32_MIN && host <= INT32_MAX;
            uint32_t signed_expected = signed_fits ? uint32_t(host) : negative ? 0x80000000 : 0x7FFFFFFF;

            fp_exception_flags = 0;
            uint32_t unsigned_result = fp32_to_uint32(a, m.mode, true);
            uint8_t unsigned_flags = fp_exception_flags;
            bool unsigned_fits = host_valid && host >= 0 && host <= UINT32_MAX;
            uint32_t unsigned_expected = unsigned_fits ? uint32_t(host) : negative ? 0 : 0xFFFFFFFF;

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
            uint32_t x = g() >> (g() % 32);
            if (i % 3 == 0) x = ~x;
            fesetround(m.host);
            feclearexcept(FE_ALL_EXCEPT);
            uint32_t host_signed = as_bits(static_cast<float>(static_cast<int32_t>(x)));
            uint8_t signed_raised = host_flags();
            feclearexcept(FE_ALL_EXCEPT);
            uint32_t host_unsigned = as_bits(static_cast<float>(static_cast<int64_t>(x)));
            uint8_t unsigned_raised = host_flags();
            fesetround(FE_TONEAREST);
            fp_round_mode = m.mode;
            fp_exception_flags = 0;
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

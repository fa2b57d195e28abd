// IEEE 754 binary32 arithmetic on integers only.
//
// Every finite operand is unpacked into an integer significand m and a scale
// e with value m x 2^e. Each operation computes its exact result, or an
// integer approximation whose lowest bit is "sticky" (set when anything
// non-zero was shifted out below it), and hands it to fp32_round_pack, the one
// routine that normalises, rounds, detects tininess and overflow, raises the
// flags and packs the result.
#include "fp32.h"

#include <array>

uint8_t fp_round_mode = FP_ROUND_NEAREST_EVEN;
uint8_t fp_exception_flags = 0;

namespace {

constexpr uint32_t FRACTION_MASK = 0x007FFFFF;
constexpr uint32_t HIDDEN_BIT = 0x00800000;
constexpr uint32_t LARGEST_FINITE = 0x7F7FFFFF;
constexpr int EXPONENT_SHIFT = 23;
constexpr int EXPONENT_MAX_FIELD = 0xFF;
// Scale of the significand's lowest bit at biased exponent field 1 (and for
// subnormals): 2^(1 - 127 - 23).
constexpr int SCALE_OF_FIELD_ONE = -149;
constexpr int EMIN = -126;  // exponent of the smallest normal magnitude
constexpr int EMAX = 127;

// Rounding works on a 64-bit significand with its leading one at bit 62:
// the top 24 bits are kept and the low 39 decide the rounding. Bit 63 stays
// free for the carry of the rounding increment.
constexpr int ROUND_BITS = 39;
constexpr uint64_t ROUND_MASK = (uint64_t{1} << ROUND_BITS) - 1;
constexpr uint64_t ROUND_HALF = uint64_t{1} << (ROUND_BITS - 1);

// How a mode rounds: what is added below the kept bits before they are cut
// (by sign, positive first), whether an exact tie then goes to the even
// neighbour, whether an inexact result gets its lowest bit set (round to
// odd), and whether an overflow becomes an infinity (by sign).
struct rounding_rule {
    uint64_t increment[2];
    bool ties_to_even;
    bool set_lowest_bit;
    bool overflow_to_infinity[2];
};

constexpr rounding_rule TOWARD_ZERO_RULE = {{0, 0}, false, false, {false, false}};
constexpr rounding_rule ROUNDING_RULES[] = {
    {{ROUND_HALF, ROUND_HALF}, true, false, {true, true}},    // nearest, ties to even
    TOWARD_ZERO_RULE,
    {{0, ROUND_MASK}, false, false, {false, true}},           // down
    {{ROUND_MASK, 0}, false, false, {true, false}},           // up
    {{ROUND_HALF, ROUND_HALF}, false, false, {true, true}},   // nearest, ties away from zero
    TOWARD_ZERO_RULE,                                         // 5 has no name
    {{0, 0}, false, true, {false, false}},                    // odd
};
constexpr uint8_t NAMED_RULES = sizeof ROUNDING_RULES / sizeof ROUNDING_RULES[0];

const rounding_rule &rounding_rule_of(uint8_t mode) {
    return ROUNDING_RULES[mode < NAMED_RULES ? mode : FP_ROUND_TOWARD_ZERO];
}

using uint128 = unsigned __int128;

// A finite operand: value = (-1)^sign x sig x 2^scale.
struct unpacked {
    uint32_t sign;
    int32_t scale;
    uint32_t sig;
};

uint32_t exponent_field(uint32_t a) { return (a >> EXPONENT_SHIFT) & EXPONENT_MAX_FIELD; }
bool is_infinity(uint32_t a) { return (a & FP32_MAGNITUDE) == FP32_INFINITY; }
bool is_zero(uint32_t a) { return (a & FP32_MAGNITUDE) == 0; }
// Infinity or NaN.
bool is_special(uint32_t a) { return exponent_field(a) == EXPONENT_MAX_FIELD; }
uint32_t sign_of(uint32_t a) { return a >> 31; }
uint32_t signed_zero(uint32_t sign) { return sign << 31; }
uint32_t signed_infinity(uint32_t sign) { return (sign << 31) | FP32_INFINITY; }

unpacked unpack(uint32_t a) {
    uint32_t field = exponent_field(a);
    uint32_t sig = a & FRACTION_MASK;
    if (field != 0) sig |= HIDDEN_BIT;
    int32_t scale = (field != 0 ? static_cast<int32_t>(field) - 1 : 0) + SCALE_OF_FIELD_ONE;
    return {sign_of(a), scale, sig};
}

// Moves a subnormal significand up to the hidden-bit position (sig != 0).
unpacked normalised(unpacked u) {
    int shift = __builtin_clz(u.sig) - (31 - EXPONENT_SHIFT);
    return {u.sign, u.scale - shift, u.sig << shift};
}

uint32_t raise_invalid() {
    fp_exception_flags |= FP_FLAG_INVALID;
    return FP32_CANONICAL_NAN;
}

// The NaN result of an operation with a NaN operand; NV for a signalling one.
uint32_t propagate_nan(uint32_t a, uint32_t b, uint32_t c = 0) {
    if (fp32_is_signalling_nan(a) || fp32_is_signalling_nan(b) || fp32_is_signalling_nan(c)) fp_exception_flags |= FP_FLAG_INVALID;
    return FP32_CANONICAL_NAN;
}

// Shifts right, or-ing every bit shifted out into the lowest bit.
uint64_t shift_right_jam(uint64_t x, int n) {
    if (n >= 64) return x != 0;
    return (x >> n) | ((x & ((uint64_t{1} << n) - 1)) != 0);
}

uint128 shift_right_jam(uint128 x, int n) {
    if (n >= 128) return x != 0;
    return (x >> n) | ((x & ((uint128{1} << n) - 1)) != 0);
}

int count_leading_zeros(uint128 x) {
    uint64_t high = static_cast<uint64_t>(x >> 64);
    return high != 0 ? __builtin_clzll(high) : 64 + __builtin_clzll(static_cast<uint64_t>(x));
}

// Rounds sig, read as a fixed-point number with ROUND_BITS fraction bits and
// below 2^63, to an integer.
uint64_t round_fixed(uint64_t sig, uint32_t sign, const rounding_rule &rule) {
    uint64_t rest = sig & ROUND_MASK;
    uint64_t kept = (sig + rule.increment[sign]) >> ROUND_BITS;
    kept &= ~uint64_t{rule.ties_to_even && rest == ROUND_HALF};
    kept |= rule.set_lowest_bit && rest != 0;
    return kept;
}

uint32_t overflow_result(uint32_t sign, const rounding_rule &rule) {
    fp_exception_flags |= FP_FLAG_OVERFLOW | FP_FLAG_INEXACT;
    return (sign << 31) | (rule.overflow_to_infinity[sign] ? FP32_INFINITY : LARGEST_FINITE);
}

// The binary32 nearest (in fp_round_mode) to (-1)^sign x sig x 2^scale, sig
// not zero and below 2^63, with its flags. Tininess is judged after
// rounding: the value is tiny when, rounded to 24 bits with an unbounded
// exponent, it stays below 2^-126.
uint32_t fp32_round_pack(uint32_t sign, int32_t scale, uint64_t sig) {
    const rounding_rule &rule = rounding_rule_of(fp_round_mode);
    int shift = __builtin_clzll(sig) - 1;
    sig <<= shift;
    int32_t exponent = scale + 62 - shift;  // the value lies in [2^exponent, 2^(exponent + 1))
    if (exponent > EMAX) return overflow_result(sign, rule);
    bool tiny = false;
    if (exponent < EMIN) {
        // Only a value just below 2^-126 can round up out of the tiny range.
        tiny = exponent < EMIN - 1 || (round_fixed(sig, sign, rule) >> 24) == 0;
        sig = shift_right_jam(sig, EMIN - exponent);
        exponent = EMIN;
    }
    bool inexact = (sig & ROUND_MASK) != 0;
    // The kept significand carries the hidden bit, which adds one to the
    // exponent field; a carry out of rounding moves it up once more.
    uint32_t bits = (static_cast<uint32_t>(exponent - EMIN) << EXPONENT_SHIFT) +
                    static_cast<uint32_t>(round_fixed(sig, sign, rule));
    if (bits >= FP32_INFINITY) return overflow_result(sign, rule);
    if (inexact) fp_exception_flags |= tiny ? FP_FLAG_INEXACT | FP_FLAG_UNDERFLOW : FP_FLAG_INEXACT;
    return (sign << 31) | bits;
}

// An exact zero result of a sum of operands of opposite signs.
uint32_t cancelled_zero() { return signed_zero(fp_round_mode == FP_ROUND_DOWN); }

// Square-root radicands lie in [2^61, 2^63); their top 8 bits (64 to 255)
// pick a starting root at least as large as the root of every radicand
// with that head, within 2^-7 of it.
constexpr int SEED_SHIFT = 55;
constexpr uint64_t SEED_FIRST_HEAD = 64;
constexpr auto SQUARE_ROOT_SEEDS = [] {
    std::array<uint32_t, 256 - SEED_FIRST_HEAD> seeds{};
    for (uint64_t head = SEED_FIRST_HEAD; head < 256; head++) {
        uint64_t largest = ((head + 1) << SEED_SHIFT) - 1;
        uint64_t root = 0;
        for (uint64_t bit = uint64_t{1} << 31; bit != 0; bit >>= 1)
            if ((root | bit) * (root | bit) <= largest) root |= bit;
        seeds[head - SEED_FIRST_HEAD] = static_cast<uint32_t>(root + 1);
    }
    return seeds;
}();

// The floor of the square root of x in [2^61, 2^63), and whether it is
// exact. Two Newton steps from the seed come within a unit or so of the root
// (each step squares the relative error) and, starting from above, never
// fall below its floor; the last units are settled exactly.
uint64_t square_root_floor(uint64_t x, bool *exact) {
    uint64_t root = SQUARE_ROOT_SEEDS[(x >> SEED_SHIFT) - SEED_FIRST_HEAD];
    root = (root + x / root) >> 1;
    root = (root + x / root) >> 1;
    while (root * root > x) root--;
    *exact = root * root == x;
    return root;
}

// Shared order of the comparisons, for operands that are not NaNs.
bool ordered_less(uint32_t a, uint32_t b) {
    if (sign_of(a) != sign_of(b)) return sign_of(a) && !is_zero(a | b);
    return sign_of(a) ? a > b : a < b;
}

bool ordered_equal(uint32_t a, uint32_t b) { return a == b || is_zero(a | b); }

// False for NaN operands, raising NV for any NaN when signalling, else only
// for a signalling NaN.
bool unordered(uint32_t a, uint32_t b, bool signalling) {
    if (!fp32_is_nan(a) && !fp32_is_nan(b)) return false;
    if (signalling || fp32_is_signalling_nan(a) || fp32_is_signalling_nan(b)) fp_exception_flags |= FP_FLAG_INVALID;
    return true;
}

// Rounds a finite value to an integer in the given mode: the magnitude, or
// more than 2^32 - 1 when it does not fit 32 bits; inexact tells whether
// rounding changed the value.
uint64_t round_to_integer(uint32_t a, uint8_t mode, bool *inexact) {
    unpacked u = unpack(a);
    constexpr uint64_t TOO_LARGE = uint64_t{1} << 32;
    if (u.scale >= 0) {
        *inexact = false;
        return u.scale >= 32 - 23 ? TOO_LARGE : uint64_t{u.sig} << u.scale;
    }
    int shift = ROUND_BITS + u.scale;
    uint64_t fixed = shift >= 0 ? uint64_t{u.sig} << shift : shift_right_jam(uint64_t{u.sig}, -shift);
    *inexact = (fixed & ROUND_MASK) != 0;
    return round_fixed(fixed, u.sign, rounding_rule_of(mode));
}

// Conversion to a 32-bit integer whose range runs from -negative_limit to
// positive_limit: the rounded value in two's complement when it is in range,
// else NV and the nearer limit (positive_limit for NaN).
uint32_t convert_to_integer(uint32_t a, uint8_t mode, bool exact, uint32_t positive_limit, uint64_t negative_limit) {
    if (fp32_is_nan(a)) {
        fp_exception_flags |= FP_FLAG_INVALID;
        return positive_limit;
    }
    bool inexact = false;
    uint64_t magnitude = is_infinity(a) ? uint64_t{1} << 32 : round_to_integer(a, mode, &inexact);
    bool negative = sign_of(a);
    if (magnitude > (negative ? negative_limit : positive_limit)) {
        fp_exception_flags |= FP_FLAG_INVALID;
        return negative ? 0u - static_cast<uint32_t>(negative_limit) : positive_limit;
    }
    if (inexact && exact) fp_exception_flags |= FP_FLAG_INEXACT;
    uint32_t bits = static_cast<uint32_t>(magnitude);
    return negative ? 0u - bits : bits;
}

}  // namespace

uint32_t fp32_add(uint32_t a, uint32_t b) {
    if (is_special(a) || is_special(b)) {
        if (fp32_is_nan(a) || fp32_is_nan(b)) return propagate_nan(a, b);
        if (is_infinity(a) && is_infinity(b) && sign_of(a) != sign_of(b)) return raise_invalid();
        return is_infinity(a) ? a : b;
    }
    // x gets the operand of larger magnitude; selects rather than branches,
    // as the order of the operands is rarely predictable.
    bool swap = (a & FP32_MAGNITUDE) < (b & FP32_MAGNITUDE);
    unpacked x = unpack(swap ? b : a);
    unpacked y = unpack(swap ? a : b);
    // x's significand goes to bits 61..38; y is aligned below it, exactly
    // unless it lies wholly below those bits.
    constexpr int ALIGN = 38;
    uint64_t large = uint64_t{x.sig} << ALIGN;
    uint64_t small = shift_right_jam(uint64_t{y.sig} << ALIGN, x.scale - y.scale);
    bool subtract = x.sign != y.sign;
    uint64_t sum = large + (subtract ? 0 - small : small);
    if (sum == 0) return subtract ? cancelled_zero() : signed_zero(x.sign);
    return fp32_round_pack(x.sign, x.scale - ALIGN, sum);
}

uint32_t fp32_sub(uint32_t a, uint32_t b) { return fp32_add(a, b ^ FP32_SIGN_BIT); }

uint32_t fp32_mul(uint32_t a, uint32_t b) {
    uint32_t sign = sign_of(a ^ b);
    if (is_special(a) || is_special(b)) {
        if (fp32_is_nan(a) || fp32_is_nan(b)) return propagate_nan(a, b);
        if (is_zero(a) || is_zero(b)) return raise_invalid();
        return signed_infinity(sign);
    }
    if (is_zero(a) || is_zero(b)) return signed_zero(sign);
    unpacked x = unpack(a);
    unpacked y = unpack(b);
    return fp32_round_pack(sign, x.scale + y.scale, uint64_t{x.sig} * y.sig);
}

uint32_t fp32_div(uint32_t a, uint32_t b) {
    uint32_t sign = sign_of(a ^ b);
    if (is_special(a) || is_special(b)) {
        if (fp32_is_nan(a) || fp32_is_nan(b)) return propagate_nan(a, b);
        if (is_infinity(a) && is_infinity(b)) return raise_invalid();
        return is_infinity(a) ? signed_infinity(sign) : signed_zero(sign);
    }
    if (is_zero(b)) {
        if (is_zero(a)) return raise_invalid();
        fp_exception_flags |= FP_FLAG_DIVIDE_BY_ZERO;
        return signed_infinity(sign);
    }
    if (is_zero(a)) return signed_zero(sign);
    unpacked x = normalised(unpack(a));
    unpacked y = normalised(unpack(b));
    // 24-bit significands give a quotient of at least 40 bits; a remainder
    // becomes the sticky bit.
    constexpr int NUMERATOR_SHIFT = 40;
    uint64_t numerator = uint64_t{x.sig} << NUMERATOR_SHIFT;
    uint64_t quotient = numerator / y.sig;
    quotient |= quotient * y.sig != numerator;
    return fp32_round_pack(sign, x.scale - y.scale - NUMERATOR_SHIFT, quotient);
}

uint32_t fp32_sqrt(uint32_t a) {
    if (fp32_is_nan(a)) return propagate_nan(a, a);
    if (is_zero(a)) return a;
    if (sign_of(a)) return raise_invalid();
    if (is_infinity(a)) return a;
    unpacked x = normalised(unpack(a));
    // An even scale halves exactly; 38 more bits give a root of 31 bits.
    constexpr int RADICAND_SHIFT = 38;
    uint64_t radicand = uint64_t{x.sig} << (x.scale & 1);
    int32_t scale = x.scale - (x.scale & 1) - RADICAND_SHIFT;
    bool exact;
    uint64_t root = square_root_floor(radicand << RADICAND_SHIFT, &exact);
    return fp32_round_pack(0, scale / 2, root | !exact);
}

uint32_t fp32_fma(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t product_sign = sign_of(a ^ b);
    bool product_infinite = is_infinity(a) || is_infinity(b);
    bool product_zero = is_zero(a) || is_zero(b);
    if (is_special(a) || is_special(b) || is_special(c)) {
        // An infinite times zero product is invalid whatever the addend.
        if (product_infinite && product_zero) return raise_invalid();
        if (fp32_is_nan(a) || fp32_is_nan(b) || fp32_is_nan(c)) return propagate_nan(a, b, c);
        if (product_infinite) {
            if (is_infinity(c) && sign_of(c) != product_sign) return raise_invalid();
            return signed_infinity(product_sign);
        }
        return c;
    }
    if (product_zero) {
        if (!is_zero(c)) return c;
        if (sign_of(c) == product_sign) return c;
        return cancelled_zero();
    }
    unpacked x = unpack(a);
    unpacked y = unpack(b);
    uint64_t product = uint64_t{x.sig} * y.sig;
    int32_t product_scale = x.scale + y.scale;
    if (is_zero(c)) return fp32_round_pack(product_sign, product_scale, product);

    // Both terms go to 128 bits with their leading ones at bit 125; the
    // smaller is aligned below the larger, exactly unless it lies wholly
    // below the larger's 48 significant bits. Selects rather than branches,
    // as in the sum.
    struct term {
        uint128 sig;
        int32_t scale;
        uint32_t sign;
    };
    unpacked z = unpack(c);
    int product_lead = __builtin_clzll(product) + 62;
    int addend_lead = __builtin_clzll(uint64_t{z.sig}) + 62;
    term p = {uint128{product} << product_lead, product_scale - product_lead, product_sign};
    term q = {uint128{z.sig} << addend_lead, z.scale - addend_lead, z.sign};
    bool swap = q.scale > p.scale || (q.scale == p.scale && q.sig > p.sig);
    term large = swap ? q : p;
    term small = swap ? p : q;
    uint128 aligned = shift_right_jam(small.sig, large.scale - small.scale);
    bool subtract = large.sign != small.sign;
    uint128 sum = large.sig + (subtract ? 0 - aligned : aligned);
    if (sum == 0) return cancelled_zero();
    // Keep 64 bits from the leading one down, the leading one at bit 62,
    // and the rest as the sticky bit.
    int lead = count_leading_zeros(sum) - 1;
    sum <<= lead;
    uint64_t top = static_cast<uint64_t>(sum >> 64) | (static_cast<uint64_t>(sum) != 0);
    return fp32_round_pack(large.sign, large.scale - lead + 64, top);
}

bool fp32_eq(uint32_t a, uint32_t b) { return !unordered(a, b, false) && ordered_equal(a, b); }
bool fp32_lt(uint32_t a, uint32_t b) { return !unordered(a, b, true) && ordered_less(a, b); }
bool fp32_le(uint32_t a, uint32_t b) {
    return !unordered(a, b, true) && (ordered_less(a, b) || ordered_equal(a, b));
}
bool fp32_lt_quiet(uint32_t a, uint32_t b) { return !unordered(a, b, false) && ordered_less(a, b); }

int32_t fp32_to_int32(uint32_t a, uint8_t mode, bool exact) {
    return static_cast<int32_t>(convert_to_integer(a, mode, exact, 0x7FFFFFFF, uint64_t{1} << 31));
}

uint32_t fp32_to_uint32(uint32_t a, uint8_t mode, bool exact) {
    return convert_to_integer(a, mode, exact, 0xFFFFFFFF, 0);
}

uint32_t int32_to_fp32(int32_t a) {
    if (a == 0) return 0;
    uint32_t sign = a < 0;
    uint32_t magnitude = sign ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
    return fp32_round_pack(sign, 0, magnitude);
}

uint32_t uint32_to_fp32(uint32_t a) { return a == 0 ? 0 : fp32_round_pack(0, 0, a); }

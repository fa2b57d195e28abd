// IEEE 754 binary32 arithmetic in integer code, bit-identical on every host,
// with the RISC-V choices: one canonical NaN and saturating conversions.
#pragma once

#include <cstdint>

// Rounding modes of fp_round_mode; any other value rounds toward zero.
inline constexpr uint8_t FP_ROUND_NEAREST_EVEN = 0;
inline constexpr uint8_t FP_ROUND_TOWARD_ZERO = 1;
inline constexpr uint8_t FP_ROUND_DOWN = 2;
inline constexpr uint8_t FP_ROUND_UP = 3;
inline constexpr uint8_t FP_ROUND_NEAREST_AWAY = 4;
inline constexpr uint8_t FP_ROUND_ODD = 6;

// Exception flags, with the bit values of fflags.
inline constexpr uint8_t FP_FLAG_INVALID = 0x10;
inline constexpr uint8_t FP_FLAG_DIVIDE_BY_ZERO = 0x08;
inline constexpr uint8_t FP_FLAG_OVERFLOW = 0x04;
inline constexpr uint8_t FP_FLAG_UNDERFLOW = 0x02;
inline constexpr uint8_t FP_FLAG_INEXACT = 0x01;

inline constexpr uint32_t FP32_CANONICAL_NAN = 0x7FC00000;
// Fields of a binary32 pattern.
inline constexpr uint32_t FP32_SIGN_BIT = 0x80000000;
inline constexpr uint32_t FP32_MAGNITUDE = 0x7FFFFFFF;  // all but the sign
inline constexpr uint32_t FP32_EXPONENT = 0x7F800000;   // the exponent field
inline constexpr uint32_t FP32_INFINITY = FP32_EXPONENT;  // positive infinity: every exponent bit set

// NaN patterns: exponent all ones and a non-zero fraction; quiet when
// fraction bit 22 is set, signalling otherwise.
inline bool fp32_is_nan(uint32_t a) { return (a & FP32_MAGNITUDE) > FP32_INFINITY; }
inline bool fp32_is_signalling_nan(uint32_t a) { return fp32_is_nan(a) && !(a & 0x00400000); }

extern uint8_t fp_round_mode;
extern uint8_t fp_exception_flags;

uint32_t fp32_add(uint32_t a, uint32_t b);
uint32_t fp32_sub(uint32_t a, uint32_t b);
uint32_t fp32_mul(uint32_t a, uint32_t b);
uint32_t fp32_div(uint32_t a, uint32_t b);
uint32_t fp32_sqrt(uint32_t a);
uint32_t fp32_fma(uint32_t a, uint32_t b, uint32_t c);  // a x b + c, rounded once
bool fp32_eq(uint32_t a, uint32_t b);        // quiet
bool fp32_lt(uint32_t a, uint32_t b);        // signalling
bool fp32_le(uint32_t a, uint32_t b);        // signalling
bool fp32_lt_quiet(uint32_t a, uint32_t b);
int32_t fp32_to_int32(uint32_t a, uint8_t mode, bool exact);
uint32_t fp32_to_uint32(uint32_t a, uint8_t mode, bool exact);
uint32_t int32_to_fp32(int32_t a);
uint32_t uint32_to_fp32(uint32_t a);

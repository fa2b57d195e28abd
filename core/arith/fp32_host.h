// Binary32 arithmetic on the host's SSE unit wherever it gives the software
// arithmetic's result and flags bit for bit; the software stays the
// reference and computes every other case.
//
// The host stands in only when inexact has already accrued and its result
// shows that no other flag can have been raised: then no flag needs reading
// back from MXCSR (reading it waits for every operation in flight, which
// costs as much as the software add) and only the rounding mode is loaded.
// A result whose magnitude lies strictly between the smallest normal and
// the largest finite number shows that: an invalid operation gives a NaN, a
// division by zero an infinity, an overflow an infinity or the largest
// finite number, an underflow a subnormal, a zero or the smallest normal.
// So does a zero of a zero operand (see fp32_host_stands). NaN and infinite
// operands give only NaN, infinite or zero results, so they fall back as
// well, and with them every NaN payload the host would propagate. Both
// machines round such results alike; denormal operands are computed (the
// loaded control word sets neither DAZ nor FTZ) and their DE flag is never
// read.
#pragma once

#include <cstdint>

#include "fp32.h"

// Off runs every operation in software: the tests compare both ways.
extern bool fp32_host_enabled;
// Whether the host has a fused multiply-add (FMA3), found at start-up.
extern bool fp32_host_has_fma;
// The MXCSR the process started with, flags cleared: restored after each
// host operation, so that host code never runs in a guest's rounding mode.
extern uint32_t fp32_host_process_control;

// MXCSR for the four modes SSE has, indexed by fp_round_mode: every
// exception masked, denormals kept, the rounding-control field set.
inline constexpr uint32_t FP32_HOST_CONTROL[] = {
    0x1F80,  // nearest, ties to even
    0x7F80,  // toward zero
    0x3F80,  // down
    0x5F80,  // up
};
inline constexpr uint8_t FP32_HOST_MODES = sizeof FP32_HOST_CONTROL / sizeof FP32_HOST_CONTROL[0];

// The control word to compute in, or 0 where the host may not stand in:
// switched off, a mode SSE lacks (nearest with ties away, odd, the unnamed
// ones), or inexact not yet accrued.
inline uint32_t fp32_host_control(uint8_t mode, uint32_t accrued) {
    if (!fp32_host_enabled || mode >= FP32_HOST_MODES || !(accrued & FP_FLAG_INEXACT)) return 0;
    return FP32_HOST_CONTROL[mode];
}

inline uint32_t fp32_host_fused_control(uint8_t mode, uint32_t accrued) {
    return fp32_host_has_fma ? fp32_host_control(mode, accrued) : 0;
}

// A result the host may give for the operands a and b: normal, above the
// smallest normal magnitude and below the largest finite one; or a zero
// when a or b (an addend, a factor, the dividend or the radicand) is zero,
// which makes it exact, its sign fixed by rules both machines share.
inline bool fp32_host_stands(uint32_t result, uint32_t a, uint32_t b) {
    constexpr uint32_t LOWEST = 0x00800001, HIGHEST = 0x7F7FFFFE;
    uint32_t magnitude = result & FP32_MAGNITUDE;
    if (magnitude - LOWEST <= HIGHEST - LOWEST) return true;
    return magnitude == 0 && ((a & FP32_MAGNITUDE) == 0 || (b & FP32_MAGNITUDE) == 0);
}

#if defined(__x86_64__)
// The operands pass through the load and the result through the restore,
// so that the compiler keeps the arithmetic between the two.
inline void fp32_host_load_control(uint32_t control, float &x, float &y, float &z) {
    asm volatile("ldmxcsr %3" : "+x"(x), "+x"(y), "+x"(z) : "m"(control));
}
inline void fp32_host_restore_control(float &result) {
    asm volatile("ldmxcsr %1" : "+x"(result) : "m"(fp32_host_process_control));
}
// Written as instructions: the compiler would otherwise call the C
// library for a root that sets errno or for a fused multiply-add the build
// does not target.
inline float fp32_host_root(float x, float, float) {
    asm("sqrtss %0, %0" : "+x"(x));
    return x;
}
inline float fp32_host_fused(float x, float y, float z) {
    asm("vfmadd231ss %2, %1, %0" : "+x"(z) : "x"(x), "x"(y));
    return z;
}
#else
// Without SSE the host never stands in (fp32_host_enabled starts off).
inline void fp32_host_load_control(uint32_t, float &, float &, float &) {}
inline void fp32_host_restore_control(float &) {}
inline float fp32_host_root(float x, float, float) { return __builtin_sqrtf(x); }
inline float fp32_host_fused(float x, float y, float z) { return __builtin_fmaf(x, y, z); }
#endif

// The host operations, each on up to three operands.
inline float fp32_host_sum(float x, float y, float) { return x + y; }
inline float fp32_host_difference(float x, float y, float) { return x - y; }
inline float fp32_host_product(float x, float y, float) { return x * y; }
inline float fp32_host_quotient(float x, float y, float) { return x / y; }

// operation on the operands as floats, in the rounding of control. (The
// builtin cast: the C++ library of the WebAssembly build has no std::bit_cast.)
inline uint32_t fp32_host_run(uint32_t control, uint32_t a, uint32_t b, uint32_t c,
                              float (*operation)(float, float, float)) {
    float x = __builtin_bit_cast(float, a), y = __builtin_bit_cast(float, b), z = __builtin_bit_cast(float, c);
    fp32_host_load_control(control, x, y, z);
    float result = operation(x, y, z);
    fp32_host_restore_control(result);
    return __builtin_bit_cast(uint32_t, result);
}

// Whether the host stands in (control not 0 and its result stands), and
// then its result of operation on a, b and c.
inline bool fp32_host_try(uint32_t control, uint32_t a, uint32_t b, uint32_t c,
                          float (*operation)(float, float, float), uint32_t *result) {
    if (control == 0) return false;
    *result = fp32_host_run(control, a, b, c, operation);
    return fp32_host_stands(*result, a, b);
}

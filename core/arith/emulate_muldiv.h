// The multiply and divide operations on 32-bit register values, shared by the
// handlers and constant propagation so that folding and execution agree.
// Division by zero and signed overflow give fixed results, never a host fault.
#pragma once

#include <cstdint>

inline constexpr uint32_t MULDIV_ALL_ONES = 0xFFFFFFFF;  // quotient of a division by zero
inline constexpr uint32_t MULDIV_INT_MIN = 0x80000000;   // the dividend that overflows by -1

inline uint32_t muldiv_mul(uint32_t a, uint32_t b) { return a * b; }

inline uint32_t muldiv_mulh(uint32_t a, uint32_t b) {
    return uint32_t((int64_t(int32_t(a)) * int64_t(int32_t(b))) >> 32);
}

inline uint32_t muldiv_mulhsu(uint32_t a, uint32_t b) {
    return uint32_t((int64_t(int32_t(a)) * int64_t(b)) >> 32);
}

inline uint32_t muldiv_mulhu(uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) * uint64_t(b)) >> 32); }

inline bool muldiv_overflows(uint32_t a, uint32_t b) { return a == MULDIV_INT_MIN && b == MULDIV_ALL_ONES; }

inline uint32_t muldiv_div(uint32_t a, uint32_t b) {
    if (b == 0) return MULDIV_ALL_ONES;
    if (muldiv_overflows(a, b)) return MULDIV_INT_MIN;
    return uint32_t(int32_t(a) / int32_t(b));
}

inline uint32_t muldiv_divu(uint32_t a, uint32_t b) { return b == 0 ? MULDIV_ALL_ONES : a / b; }

inline uint32_t muldiv_rem(uint32_t a, uint32_t b) {
    if (b == 0) return a;
    if (muldiv_overflows(a, b)) return 0;
    return uint32_t(int32_t(a) % int32_t(b));
}

inline uint32_t muldiv_remu(uint32_t a, uint32_t b) { return b == 0 ? a : a % b; }

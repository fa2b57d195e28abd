// Random binary32 operands for the randomised arithmetic tests and the
// benchmark, weighted toward the places where rounding goes wrong.
#pragma once

#include <cstdint>
#include <random>

// A pattern with an exponent near the subnormal range, near the overflow
// threshold, near 1, all ones (infinities and NaNs) or anywhere, and a
// fraction that is zero, all ones, one bit, a run of ones or random.
inline uint32_t fp32_random_operand(std::mt19937 &g) {
    uint32_t r = g();
    uint32_t bit = 1u << (g() % 23);
    uint32_t exponent;
    switch ((r >> 28) & 7) {
    case 0: exponent = 0; break;
    case 1: exponent = 1 + g() % 3; break;
    case 2: exponent = 0xFF; break;
    case 3: exponent = 0xFB + g() % 4; break;
    case 4: exponent = 119 + g() % 16; break;
    default: exponent = g() % 256; break;
    }
    uint32_t fraction;
    switch ((r >> 25) & 7) {
    case 0: fraction = 0; break;
    case 1: fraction = 0x7FFFFF; break;
    case 2: fraction = bit; break;
    case 3: fraction = bit - 1; break;
    case 4: fraction = 0x7FFFFF & ~(bit - 1); break;
    default: fraction = g() & 0x7FFFFF; break;
    }
    return (r & 0x80000000) | (exponent << 23) | fraction;
}

// A pattern within a few units in the last place of a, of either sign, so
// that sums of the two cancel.
inline uint32_t fp32_random_neighbour(std::mt19937 &g, uint32_t a) {
    uint32_t r = g();
    uint32_t near = a + (r & 7) - 4;
    return (r & 8) ? near ^ 0x80000000 : near;
}

// Two operands: independent, or neighbours.
inline void fp32_random_pair(std::mt19937 &g, uint32_t *a, uint32_t *b) {
    *a = fp32_random_operand(g);
    *b = g() % 4 == 0 ? fp32_random_neighbour(g, *a) : fp32_random_operand(g);
}

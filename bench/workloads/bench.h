/* Interface of a benchmark workload. The same sources are built as a boot
   image for the board, as a Linux program for qemu-riscv32 and as a native
   program; only the instruction counter differs between the three. */
#ifndef BENCH_H
#define BENCH_H

#include <stdint.h>

/* Does `scale` units of the workload's work and returns a checksum of every
   result, so that nothing can be left out and a wrong result shows. */
uint32_t workload_run(uint32_t scale);

/* Instructions retired so far; 0 where the target has no such counter. */
uint64_t bench_instret(void);

/* Deterministic pseudo-random numbers (xorshift32); the state must not be 0. */
static inline uint32_t bench_random(uint32_t *state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

/* Mixes a value into a running checksum. */
static inline uint32_t bench_mix(uint32_t sum, uint32_t value) {
    sum ^= value + 0x9E3779B9u + (sum << 6) + (sum >> 2);
    return sum;
}

#endif

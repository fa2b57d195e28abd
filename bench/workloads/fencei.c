/* A loop that runs FENCE.I on every pass, as code that loads or rewrites
   code would: each pass drops every translation and runs a short mixing
   loop of a few blocks from scratch. */
#include "bench.h"

static void fence_i(void) {
#ifdef __riscv
    __asm__ volatile("fence.i" ::: "memory");
#endif
}

uint32_t workload_run(uint32_t scale) {
    uint32_t sum = 0, x = 1;
    for (uint32_t pass = 0; pass < scale; pass++) {
        fence_i();
        for (uint32_t i = 0; i < 24; i++) {
            if (x & 1) x = x * 0x9E3779B1u + i;
            else x = (x >> 3) ^ (i * 0x85EBCA6Bu);
        }
        sum = bench_mix(sum, x);
    }
    return sum;
}

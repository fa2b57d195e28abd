/* The instruction counter of a RISC-V hart, read as 64 bits: the high half
   again after the low one, in case the low half wrapped in between. */
#include "bench.h"

uint64_t bench_instret(void) {
    uint32_t high, low, again;
    do {
        __asm__ volatile("csrr %0, instreth" : "=r"(high));
        __asm__ volatile("csrr %0, instret" : "=r"(low));
        __asm__ volatile("csrr %0, instreth" : "=r"(again));
    } while (high != again);
    return (uint64_t)high << 32 | low;
}

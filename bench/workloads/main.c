/* Runs one workload at the scale it was built with and prints its checksum
   and the number of instructions it took. */
#include <stdio.h>

#include "bench.h"

#ifndef BENCH_SCALE
#error "BENCH_SCALE: the amount of work, set by the build"
#endif

/* Read through a volatile so that the compiler cannot see the scale. */
static volatile uint32_t scale = BENCH_SCALE;

int main(void) {
    uint64_t start = bench_instret();
    uint32_t checksum = workload_run(scale);
    uint64_t end = bench_instret();
    printf("checksum %08lx\n", (unsigned long)checksum);
    printf("instret %llu\n", (unsigned long long)(end - start));
    return 0;
}

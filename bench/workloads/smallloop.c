/* The work of manyblocks.c in a loop of a few blocks. */
#include "bench.h"
#include "steps.h"

uint32_t workload_run(uint32_t scale) {
    uint32_t hits[2] = {0, 0};
    uint32_t x = 1, sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        for (uint32_t k = 0; k < STEPS_PER_PASS; k++) STEP(x, k, hits);
        sum = bench_mix(sum, x);
    }
    sum = bench_mix(sum, hits[0]);
    return bench_mix(sum, hits[1]);
}

/* Sieve of Eratosthenes over a byte array; counts and sums the primes. */
#include "bench.h"

#define LIMIT 200000

static uint8_t composite[LIMIT];

uint32_t workload_run(uint32_t scale) {
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        for (uint32_t i = 0; i < LIMIT; i++) composite[i] = 0;
        uint32_t count = 0, total = 0;
        for (uint32_t i = 2; i < LIMIT; i++) {
            if (composite[i]) continue;
            count++;
            total += i;
            for (uint32_t j = i * 2; j < LIMIT; j += i) composite[j] = 1;
        }
        sum = bench_mix(sum, count);
        sum = bench_mix(sum, total);
    }
    return sum;
}

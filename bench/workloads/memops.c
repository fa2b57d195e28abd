/* memcpy, memmove and memset of blocks of many sizes and alignments. */
#include <string.h>

#include "bench.h"

/* Each pass makes 64 block operations, 16 of each kind, between two areas whose contents carry
   over to later passes, then mixes a sample of both into the checksum. */
#define AREA 65536

static uint8_t source[AREA], target[AREA];

static uint32_t sample(const uint8_t *p) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < AREA; i += 61) h = bench_mix(h, p[i]);
    return h;
}

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0xFEEDu;
    for (uint32_t i = 0; i < AREA; i++) source[i] = (uint8_t)bench_random(&seed);
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        for (int k = 0; k < 64; k++) {
            uint32_t size = 1 + bench_random(&seed) % 4096;
            /* Both offsets are below AREA - size, so a block of up to 4096 bytes ends inside its
               area. */
            uint32_t from = bench_random(&seed) % (AREA - size), to = bench_random(&seed) % (AREA - size);
            switch (k & 3) {
            case 0: memcpy(target + to, source + from, size); break;
            case 1: memset(target + to, (int)(pass + k), size); break;
            /* Both ranges lie in target and may overlap, which memcpy does not allow. */
            case 2: memmove(target + to, target + from, size); break;
            case 3: memcpy(source + to, target + from, size); break;
            }
        }
        /* This copy must come before the memset, which overwrites source's third quarter. */
        memcpy(target, source, AREA / 2);
        memset(source + AREA / 2, (int)pass, AREA / 4);
        sum = bench_mix(sum, sample(target));
        sum = bench_mix(sum, sample(source));
    }
    return sum;
}

/* Straight-line code with a branch in every step: each pass runs through
   far more distinct blocks than the block map holds, so translations are
   discarded and made again over and over. smallloop.c does the same work in
   a loop of a few blocks. */
#include "bench.h"
#include "steps.h"

#define STEP4(b) STEP(x, (b), hits); STEP(x, (b) + 1, hits); STEP(x, (b) + 2, hits); STEP(x, (b) + 3, hits);
#define STEP16(b) STEP4(b) STEP4((b) + 4) STEP4((b) + 8) STEP4((b) + 12)
#define STEP64(b) STEP16(b) STEP16((b) + 16) STEP16((b) + 32) STEP16((b) + 48)
#define STEP256(b) STEP64(b) STEP64((b) + 64) STEP64((b) + 128) STEP64((b) + 192)

_Static_assert(STEPS_PER_FUNCTION == 256, "each function below holds 256 steps");

/* Function f does steps f * 256 .. f * 256 + 255. */
#define FUNCTION(f)                                                       \
    __attribute__((noinline)) static uint32_t steps_##f(uint32_t x, uint32_t *hits) { \
        STEP256((f) * STEPS_PER_FUNCTION)                                 \
        return x;                                                         \
    }
FUNCTION(0)
FUNCTION(1)
FUNCTION(2)
FUNCTION(3)
FUNCTION(4)
FUNCTION(5)
FUNCTION(6)
FUNCTION(7)

_Static_assert(FUNCTIONS == 8, "eight functions above");

uint32_t workload_run(uint32_t scale) {
    uint32_t hits[2] = {0, 0};
    uint32_t x = 1, sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        x = steps_0(x, hits);
        x = steps_1(x, hits);
        x = steps_2(x, hits);
        x = steps_3(x, hits);
        x = steps_4(x, hits);
        x = steps_5(x, hits);
        x = steps_6(x, hits);
        x = steps_7(x, hits);
        sum = bench_mix(sum, x);
    }
    sum = bench_mix(sum, hits[0]);
    return bench_mix(sum, hits[1]);
}

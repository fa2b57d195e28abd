/* Single-precision matrix multiply, C = A x B, with C scaled back into A. */
#include "bench.h"
#include "float_bits.h"

#define N 40

static float a[N][N], b[N][N], c[N][N];

static void multiply(void) {
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) {
            float s = 0.0f;
            for (int k = 0; k < N; k++) s += a[i][k] * b[k][j];
            c[i][j] = s;
        }
}

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0xF10A7u;
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) {
            a[i][j] = (float)(int32_t)(bench_random(&seed) % 2001 - 1000) / 1000.0f;
            b[i][j] = (float)(int32_t)(bench_random(&seed) % 2001 - 1000) / 1000.0f;
        }
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        multiply();
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                sum = bench_mix(sum, float_bits(c[i][j]));
                /* The row sums of B are about 1, so this keeps the values near 1. */
                a[i][j] = c[i][j] * 0.125f;
            }
    }
    return sum;
}

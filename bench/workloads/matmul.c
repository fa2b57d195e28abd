/* Integer matrix multiply, C = A x B, with the product fed back into A. */
#include "bench.h"

#define N 48

static int32_t a[N][N], b[N][N], c[N][N];

static void multiply(void) {
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) {
            int32_t s = 0;
            for (int k = 0; k < N; k++) s += a[i][k] * b[k][j];
            c[i][j] = s;
        }
}

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0xABCDEFu;
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) {
            a[i][j] = (int32_t)(bench_random(&seed) % 201) - 100;
            b[i][j] = (int32_t)(bench_random(&seed) % 201) - 100;
        }
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        multiply();
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                sum = bench_mix(sum, (uint32_t)c[i][j]);
                /* Keep the values small so that the next product stays exact in 32 bits. */
                a[i][j] = c[i][j] % 101;
            }
    }
    return sum;
}

/* Iteration counts of a Mandelbrot tile in single precision, the tile moving
   a little between passes. */
#include "bench.h"

/* Each pass counts iterations over a 64 by 64 grid and mixes one value per row into the checksum. */
#define SIZE 64
#define MAX_ITERATIONS 200

static uint32_t escape(float cr, float ci) {
    float zr = 0.0f, zi = 0.0f;
    uint32_t n = 0;
    while (n < MAX_ITERATIONS && zr * zr + zi * zi <= 4.0f) {
        /* The new real part waits in t because zi still needs the old zr. */
        float t = zr * zr - zi * zi + cr;
        zi = 2.0f * zr * zi + ci;
        zr = t;
        n++;
    }
    return n;
}

uint32_t workload_run(uint32_t scale) {
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        /* The left edge repeats every 16 passes, moving from -1.5 to about -1.35. */
        float left = -1.5f + (float)(pass % 16) * 0.01f, top = -1.0f;
        for (int y = 0; y < SIZE; y++) {
            uint32_t row = 0;
            for (int x = 0; x < SIZE; x++) row = row * 7 + escape(left + (float)x * (2.0f / SIZE), top + (float)y * (2.0f / SIZE));
            sum = bench_mix(sum, row);
        }
    }
    return sum;
}

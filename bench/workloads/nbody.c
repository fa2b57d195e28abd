/* Steps of an n-body simulation in single precision (five bodies, pairwise
   gravity, square roots), with the system's energy as the checksum. */
#include <math.h>

#include "bench.h"
#include "float_bits.h"

/* Sets up the bodies from a fixed seed, so every run starts from the same state. Each pass then
   advances them by 100 steps and mixes the bits of the total energy into the checksum. All state
   lives in the bodies array and carries over from pass to pass. */
#define BODIES 5
#define DT 0.01f

struct body {
    float x, y, z, vx, vy, vz, mass;
};

static struct body bodies[BODIES];

static void advance(void) {
    for (int i = 0; i < BODIES; i++) {
        struct body *p = &bodies[i];
        /* Starting at i + 1 visits each pair once, 10 pairs for five bodies; both sides are
           updated together. */
        for (int j = i + 1; j < BODIES; j++) {
            struct body *q = &bodies[j];
            float dx = p->x - q->x, dy = p->y - q->y, dz = p->z - q->z;
            float d2 = dx * dx + dy * dy + dz * dz;
            /* Holds DT over the distance cubed: multiplying by dx, which is not normalised, leaves
               an inverse-square pull. */
            float mag = DT / (d2 * sqrtf(d2));
            p->vx -= dx * q->mass * mag;
            p->vy -= dy * q->mass * mag;
            p->vz -= dz * q->mass * mag;
            q->vx += dx * p->mass * mag;
            q->vy += dy * p->mass * mag;
            q->vz += dz * p->mass * mag;
        }
    }
    /* Positions move only after every pair has been handled, so all forces in a step come from the
       same positions. */
    for (int i = 0; i < BODIES; i++) {
        struct body *p = &bodies[i];
        p->x += DT * p->vx;
        p->y += DT * p->vy;
        p->z += DT * p->vz;
    }
}

static float energy(void) {
    float e = 0.0f;
    for (int i = 0; i < BODIES; i++) {
        const struct body *p = &bodies[i];
        e += 0.5f * p->mass * (p->vx * p->vx + p->vy * p->vy + p->vz * p->vz);
        for (int j = i + 1; j < BODIES; j++) {
            const struct body *q = &bodies[j];
            float dx = p->x - q->x, dy = p->y - q->y, dz = p->z - q->z;
            /* Potential energy is negative and counted once per pair. */
            e -= p->mass * q->mass / sqrtf(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0xB0D1E5u;
    for (int i = 0; i < BODIES; i++) {
        struct body *p = &bodies[i];
        /* The unsigned difference wraps below zero and the int32_t cast restores the sign: a
           remainder of 0 gives -1000, hence -10.0. */
        p->x = (float)(int32_t)(bench_random(&seed) % 2001 - 1000) / 100.0f;
        p->y = (float)(int32_t)(bench_random(&seed) % 2001 - 1000) / 100.0f;
        p->z = (float)(int32_t)(bench_random(&seed) % 2001 - 1000) / 100.0f;
        p->vx = (float)(int32_t)(bench_random(&seed) % 201 - 100) / 100.0f;
        p->vy = (float)(int32_t)(bench_random(&seed) % 201 - 100) / 100.0f;
        p->vz = (float)(int32_t)(bench_random(&seed) % 201 - 100) / 100.0f;
        /* Masses run from 1.0 to 10.9, so none is zero. */
        p->mass = 1.0f + (float)(bench_random(&seed) % 100) / 10.0f;
    }
    uint32_t sum = float_bits(energy());
    for (uint32_t pass = 0; pass < scale; pass++) {
        for (int step = 0; step < 100; step++) advance();
        sum = bench_mix(sum, float_bits(energy()));
    }
    return sum;
}

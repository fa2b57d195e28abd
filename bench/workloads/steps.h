/* One step of the branchy work shared by the straight-line workload and its
   loop twin: a data-dependent branch between two different updates of x,
   each side touching memory of its own so that the compiler keeps the branch.
   k is the step's number. */
#ifndef STEPS_H
#define STEPS_H

#include <stdint.h>

#define STEP(x, k, hits)                                   \
    do {                                                   \
        if ((x) & (1u << ((k) & 31))) {                    \
            (x) = (x) * 0x9E3779B1u + (uint32_t)(k);       \
            (hits)[0]++;                                   \
        } else {                                           \
            (x) = ((x) >> 3) ^ ((uint32_t)(k) * 0x85EBCA6Bu); \
            (hits)[1]++;                                   \
        }                                                  \
    } while (0)

/* Steps per straight-line function, and functions per pass. */
#define STEPS_PER_FUNCTION 256
#define FUNCTIONS 8
#define STEPS_PER_PASS (STEPS_PER_FUNCTION * FUNCTIONS)

#endif

/* Runs forever: calls every function of soak_table in turn, round after
 * round, so that the block map fills, and every 64 rounds runs FENCE.I,
 * which discards all translations. */
#include <stdint.h>

#include "veltrin.h"

#define SOAK_FUNCTIONS 2048
#define ROUNDS_PER_FENCE 64

typedef uint32_t (*soak_function)(uint32_t);
extern const soak_function soak_table[SOAK_FUNCTIONS];

int main(void) {
    uint32_t sum = 0;
    for (uint32_t round = 1;; round++) {
        for (uint32_t i = 0; i < SOAK_FUNCTIONS; i++) sum = soak_table[i](sum);
        if (round % ROUNDS_PER_FENCE == 0) __asm__ volatile("fence.i" ::: "memory");
    }
}

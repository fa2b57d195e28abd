/* Walks linked lists whose nodes lie in shuffled order, summing and
   updating their values. */
#include <stddef.h>

#include "bench.h"

/* Shuffles the node indices, links the nodes in that order into one list, then walks it once per
   pass, each step needing the pointer loaded from the node before. */
#define NODES 16384

struct node {
    struct node *next;
    uint32_t value;
};

static struct node nodes[NODES];
static uint32_t order[NODES];

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0x1157u;
    for (uint32_t i = 0; i < NODES; i++) order[i] = i;
    /* Swapping each place with one at or below it keeps order a permutation, so the list reaches
       every node exactly once. */
    for (uint32_t i = NODES - 1; i > 0; i--) {
        uint32_t j = bench_random(&seed) % (i + 1), t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    for (uint32_t i = 0; i < NODES; i++) {
        struct node *n = &nodes[order[i]];
        n->next = i + 1 < NODES ? &nodes[order[i + 1]] : NULL;
        n->value = bench_random(&seed) & 0xFFFF;
    }
    struct node *head = &nodes[order[0]];
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        uint32_t total = 0, length = 0;
        for (struct node *n = head; n; n = n->next) {
            total += n->value;
            /* Values stay below 65536, so 16384 of them sum to less than 2^30. */
            n->value = (n->value * 5 + pass) & 0xFFFF;
            length++;
        }
        sum = bench_mix(sum, total);
        sum = bench_mix(sum, length);
    }
    return sum;
}

/* Recursive quicksort of pseudo-random words, checked for order. */
#include "bench.h"

#define COUNT 20000

static uint32_t numbers[COUNT];

static void quicksort(uint32_t *a, int lo, int hi) {
    while (lo < hi) {
        /* The pivot is copied by value because the swaps below may move its element. Being a value
           from the range, it also stops both inner scans without a bounds check. */
        uint32_t pivot = a[lo + (hi - lo) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) i++;
            while (a[j] > pivot) j--;
            /* Equal elements are swapped too, so both indices move on and the loop ends even when
               all values match. */
            if (i <= j) {
                uint32_t t = a[i];
                a[i++] = a[j];
                a[j--] = t;
            }
        }
        /* Recurse into the smaller side, loop on the larger. */
        if (j - lo < hi - i) {
            /* The recursive call gets at most half the range, so 20000 elements nest about 14
               calls deep. */
            quicksort(a, lo, j);
            lo = i;
        } else {
            quicksort(a, i, hi);
            hi = j;
        }
    }
}

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0xC0FFEEu;
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        for (int i = 0; i < COUNT; i++) numbers[i] = bench_random(&seed) % 1000000u;
        quicksort(numbers, 0, COUNT - 1);
        uint32_t unordered = 0;
        /* Counts adjacent pairs out of order, 0 after a correct sort. */
        for (int i = 1; i < COUNT; i++) unordered += numbers[i - 1] > numbers[i];
        sum = bench_mix(sum, unordered);
        sum = bench_mix(sum, numbers[0] ^ numbers[COUNT / 2] ^ numbers[COUNT - 1]);
    }
    return sum;
}

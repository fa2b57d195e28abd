/* Call-heavy code: a naive recursive Fibonacci, Ackermann's function on
   small arguments, and a chain of small functions called directly and
   through a table of pointers. None is inlined, so every call is a jal or a
   jalr and every return a jalr. */
#include "bench.h"

#define NOINLINE __attribute__((noinline))

static NOINLINE uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static NOINLINE uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

static NOINLINE uint32_t rotate(uint32_t x, uint32_t k) { return x << (k & 31) | x >> (-k & 31); }
static NOINLINE uint32_t scramble(uint32_t x, uint32_t k) { return rotate(x ^ k, 7) * 0x2545F491u; }
static NOINLINE uint32_t fold(uint32_t x, uint32_t k) { return (x >> 16 ^ x) + k; }
static NOINLINE uint32_t step(uint32_t x, uint32_t k) { return fold(scramble(x, k), k); }
static NOINLINE uint32_t twice(uint32_t x, uint32_t k) { return step(step(x, k), k + 1); }

static uint32_t (*const operations[])(uint32_t, uint32_t) = {rotate, scramble, fold, step, twice};
#define OPERATION_COUNT (sizeof operations / sizeof operations[0])

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0xCA11CA11u;
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        sum = bench_mix(sum, fib(16 + pass % 4));
        sum = bench_mix(sum, ackermann(2, 40 + pass % 8));
        uint32_t x = pass;
        for (uint32_t i = 0; i < 400; i++) {
            x = twice(x, i);
            x = operations[bench_random(&seed) % OPERATION_COUNT](x, i);
        }
        sum = bench_mix(sum, x);
    }
    return sum;
}

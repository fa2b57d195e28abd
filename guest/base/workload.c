/* A program that does real work: sorting, hashing, recursion, string
   formatting and a small interpreter loop. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define COUNT 3000

static uint32_t numbers[COUNT];
static uint32_t seed = 12345;

static uint32_t next_random(void) {
    seed = seed * 1103515245u + 12345u;
    /* In a generator modulo 2^32 the low bits repeat after short periods, so high bits are mixed
       into the result; the seed itself stays unmixed. */
    return seed ^ (seed >> 15);
}

static void quicksort(uint32_t *a, int lo, int hi) {
    while (lo < hi) {
        uint32_t pivot = a[(lo + hi) / 2];
        int i = lo, j = hi;
        /* Both scans stop at values equal to the pivot, which keeps them inside the range.
           Afterwards j < i, a[lo..j] is at most the pivot and a[i..hi] at least the pivot. */
        while (i <= j) {
            while (a[i] < pivot) i++;
            while (a[j] > pivot) j--;
            if (i <= j) {
                uint32_t t = a[i];
                a[i++] = a[j];
                a[j--] = t;
            }
        }
        /* Recurse into the smaller side, loop on the larger. */
        if (j - lo < hi - i) {
            /* The recursive call gets less than half the range, which bounds the depth to about 12
               levels for 3000 numbers. */
            quicksort(a, lo, j);
            lo = i;
        } else {
            quicksort(a, i, hi);
            hi = j;
        }
    }
}

static uint32_t fnv1a(const void *data, size_t n) {
    const uint8_t *p = data;
    uint32_t h = 2166136261u;
    while (n--) h = (h ^ *p++) * 16777619u;
    return h;
}

static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* For m = 2 the value is 2n + 3, so n = 300 gives 603, through nested calls hundreds deep. */
static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

/* Counts the solutions of the n-queens puzzle by backtracking. */
static int queens(int row, int n, uint32_t cols, uint32_t diag1, uint32_t diag2) {
    if (row == n) return 1;
    int count = 0;
    /* Set bits in the three masks are attacked columns; the last mask keeps n columns, 0xFF for n
       = 8. free &= free - 1 drops the lowest candidate. */
    for (uint32_t free = ~(cols | diag1 | diag2) & ((1u << n) - 1); free; free &= free - 1) {
        uint32_t bit = free & -free;
        /* Diagonals move one column a row: a queen at bit 3 attacks bits 4 and 2 in the next row. */
        count += queens(row + 1, n, cols | bit, (diag1 | bit) << 1, (diag2 | bit) >> 1);
    }
    return count;
}

/* A tiny stack machine: the bytecode sums the squares of 1..n. */
static int32_t run_bytecode(int32_t n) {
    enum { PUSH, LOAD, STORE, ADD, MUL, DEC, JNZ, HALT };
    static const int32_t code[] = {
        PUSH, 0, STORE, 0,                 /* acc = 0 */
        LOAD, 1, LOAD, 1, MUL, LOAD, 0, ADD, STORE, 0, /* acc += i * i */
        LOAD, 1, DEC, STORE, 1, LOAD, 1, JNZ, 4,       /* while (--i) */
        LOAD, 0, HALT,
    };
    /* vars[0] is the sum and vars[1] counts down from n. The test comes after the body, so n must
       be at least 1; n = 3 gives 9 + 4 + 1 = 14. */
    int32_t stack[16], vars[2] = {0, n}, sp = 0, pc = 0;
    for (;;) {
        switch (code[pc++]) {
        case PUSH: stack[sp++] = code[pc++]; break;
        case LOAD: stack[sp++] = vars[code[pc++]]; break;
        case STORE: vars[code[pc++]] = stack[--sp]; break;
        case ADD: sp--; stack[sp - 1] += stack[sp]; break;
        case MUL: sp--; stack[sp - 1] *= stack[sp]; break;
        case DEC: stack[sp - 1]--; break;
        /* The operand is an index into code: 4 is the LOAD that opens the loop body. On zero, pc
           steps over the operand. */
        case JNZ: if (stack[--sp]) pc = code[pc]; else pc++; break;
        case HALT: return stack[sp - 1];
        }
    }
}

int main(void) {
    for (int i = 0; i < COUNT; i++) numbers[i] = next_random() % 1000000;
    printf("unsorted hash %08lx\n", (unsigned long)fnv1a(numbers, sizeof numbers));
    quicksort(numbers, 0, COUNT - 1);
    int sorted = 1;
    for (int i = 1; i < COUNT; i++) sorted &= numbers[i - 1] <= numbers[i];
    printf("sorted %d min %lu median %lu max %lu hash %08lx\n", sorted, (unsigned long)numbers[0],
           (unsigned long)numbers[COUNT / 2], (unsigned long)numbers[COUNT - 1],
           (unsigned long)fnv1a(numbers, sizeof numbers));
    printf("fib(24) %lu ackermann(2, 300) %lu\n", (unsigned long)fib(24), (unsigned long)ackermann(2, 300));
    printf("queens(8) %d queens(9) %d\n", queens(0, 8, 0, 0, 0), queens(0, 9, 0, 0, 0));
    printf("bytecode %ld\n", (long)run_bytecode(300));

    char text[200];
    int len = snprintf(text, sizeof text, "%d %x %s %c %5.5s|%-6d|", -424242, 0xBEEFu, "words", 'z', "truncated", 17);
    uint32_t divs = 0;
    /* The cast applies before the %, so for i = 1 the -7 becomes 0xFFFFFFF9, whose remainder by 13
       is 2; the sum wraps modulo 2^32. */
    for (uint32_t i = 1; i < 2000; i++) divs += 0xFFFFFFFFu / i + (uint32_t)(-7 * (int32_t)i) % 13u;
    printf("%s %d %08lx %lu\n", text, len, (unsigned long)fnv1a(text, strlen(text)), (unsigned long)divs);
    return 0;
}

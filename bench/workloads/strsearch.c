/* Counts the occurrences of several patterns in a generated text with a
   plain byte-by-byte search. */
#include "bench.h"

#define TEXT_SIZE 32768

static char text[TEXT_SIZE + 1];
static const char *const patterns[] = {"abra", "cadabra", "aaa", "bacab", "rcd", "dacdab", "b"};
#define PATTERN_COUNT (sizeof patterns / sizeof patterns[0])

static uint32_t count_matches(const char *s, const char *pattern) {
    uint32_t count = 0;
    for (; *s; s++) {
        const char *p = pattern, *t = s;
        while (*p && *p == *t) p++, t++;
        count += *p == 0;
    }
    return count;
}

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0x5EED5EEDu;
    /* Few letters, so that partial matches are common. */
    for (uint32_t i = 0; i < TEXT_SIZE; i++) text[i] = "abcdr"[bench_random(&seed) % 5];
    text[TEXT_SIZE] = 0;
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        text[bench_random(&seed) % TEXT_SIZE] = "abcdr"[pass % 5];
        for (uint32_t k = 0; k < PATTERN_COUNT; k++) sum = bench_mix(sum, count_matches(text, patterns[k]));
    }
    return sum;
}

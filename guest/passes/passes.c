/* Prints what the code shaped for constant propagation and fusion computes. */
#include <stdint.h>
#include <stdio.h>

uint32_t *fold_values(uint32_t *out);
uint32_t branch_folds(void);
uint32_t x0_after_loads(const uint32_t *p);
void copy_run(uint32_t *dst, const uint32_t *src);
uint32_t long_load_run(const uint32_t *p);
uint32_t chase(const uint32_t *node);
uint32_t shift_mix(uint32_t x);
uint32_t addi_run(uint32_t x);
uint32_t lui_pairs(uint32_t x);
uint32_t sum_words(const uint32_t *p, uint32_t n);
uint32_t count_down(uint32_t n);
extern uint32_t lui_store;

/* main derives the number of results from the end pointer fold_values returns, so that function
   may write at most 256 words. */
static uint32_t folds[256];
static uint32_t words[48];
static uint32_t copy[20];
static uint32_t nodes[8];

/* Starts a new line before every eighth word, the first included, so the label stands on its own
   line. */
static void print_words(const char *label, const uint32_t *w, int n) {
    printf("%s", label);
    for (int i = 0; i < n; i++) printf("%s%08lx", i % 8 ? " " : "\n", (unsigned long)w[i]);
    printf("\n");
}

int main(void) {
    uint32_t *end = fold_values(folds);
    print_words("folds", folds, (int)(end - folds));
    printf("branches %03lx\n", (unsigned long)branch_folds());

    /* Gives each word a different pattern; words[0] is 0x9E3779B9. */
    for (uint32_t i = 0; i < 48; i++) words[i] = 0x01010101u * i ^ 0x9E3779B9u * (i + 1);
    printf("x0 %08lx\n", (unsigned long)x0_after_loads(words));
    copy_run(copy, words);
    print_words("copy", copy, 20);
    printf("long run %08lx\n", (unsigned long)long_load_run(words));

    /* node 0 -> node 2 -> node 4 -> node 6, whose second word is returned */
    for (uint32_t i = 0; i < 8; i += 2) nodes[i] = (uint32_t)(uintptr_t)&nodes[i + 2];
    /* The loop leaves nodes[6] pointing one past the array, so the chase must end at node 6. */
    nodes[7] = 0xC0FFEE;
    printf("chase %08lx\n", (unsigned long)chase(nodes));

    uint32_t x = 0x80000001u;
    for (int i = 0; i < 40; i++) {
        /* Each round feeds the next, so a wrong result carries on into later rounds. */
        x = shift_mix(x) + addi_run(x) + (uint32_t)i;
        x ^= lui_pairs(x) + lui_store;
    }
    printf("mix %08lx\n", (unsigned long)x);
    /* Runs n = 1, 8, 15 up to 43, within the 48 words. */
    for (uint32_t n = 1; n <= 48; n += 7) printf("sum %lu %08lx\n", (unsigned long)n, (unsigned long)sum_words(words, n));
    /* Runs n = 1, 4, 13, 40 and so on up to 88573. */
    for (uint32_t n = 1; n < 100000; n = n * 3 + 1) printf("count %lu %lu\n", (unsigned long)n, (unsigned long)count_down(n));
    return 0;
}

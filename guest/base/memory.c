/* Loads of every width back from a pattern stored with every width. */
#include <stdint.h>
#include <stdio.h>

/* The loads and stores add the offsets below to the address they are given. */
int32_t load_lb(uintptr_t p);   /* p - 3 */
int32_t load_lbu(uintptr_t p);  /* p - 3 */
int32_t load_lh(uintptr_t p);   /* p + 5 */
int32_t load_lhu(uintptr_t p);  /* p + 5 */
int32_t load_lw(uintptr_t p);   /* p - 2047 */
void store_sb(uintptr_t p, uint32_t v);  /* p + 2047 */
void store_sh(uintptr_t p, uint32_t v);  /* p - 6 */
void store_sw(uintptr_t p, uint32_t v);  /* p + 9 */

static uint8_t buffer[32] __attribute__((aligned(4)));

int main(void) {
    uintptr_t b = (uintptr_t)buffer;
    store_sw(b - 9, 0x89ABCDEF);
    store_sw(b + 4 - 9, 0x7F80FF01);
    for (uint32_t i = 0; i < 4; i++) store_sh(b + 8 + 2 * i + 6, 0x8000u * (i & 1) + 0x1234u * i + 0x7F00u * (i >> 1));
    for (uint32_t i = 0; i < 16; i++) store_sb(b + 16 + i - 2047, 0x7Cu + 0x17u * i + 0xFFFFFF00u);
    for (uint32_t i = 0; i < 32; i++) printf("%c%08lx %08lx", i % 4 ? ' ' : '\n', (unsigned long)load_lb(b + i + 3), (unsigned long)load_lbu(b + i + 3));
    printf("\n");
    for (uint32_t i = 0; i < 32; i += 2) printf("%08lx %08lx\n", (unsigned long)load_lh(b + i - 5), (unsigned long)load_lhu(b + i - 5));
    for (uint32_t i = 0; i < 32; i += 4) printf("%08lx\n", (unsigned long)load_lw(b + i + 2047));
    return 0;
}

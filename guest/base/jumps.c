/* Indirect jumps through jalr's target cache. */
#include <stdint.h>
#include <stdio.h>

uint32_t jalr_dispatch(uint32_t calls);

int main(void) {
    /* Small counts print one line each, so a wrong result shows at the first count affected. */
    for (uint32_t calls = 1; calls <= 9; calls++) printf("%lu %08lx\n", (unsigned long)calls, (unsigned long)jalr_dispatch(calls));
    printf("%08lx\n", (unsigned long)jalr_dispatch(10000));
    return 0;
}

/* Runs several pages of straight-line code a few times. */
#include <stdint.h>
#include <stdio.h>

uint32_t straight_line(uint32_t seed);

int main(void) {
    uint32_t value = 1;
    for (uint32_t i = 0; i < 6; i++) {
        value = straight_line(value + i);
        printf("%08lx\n", (unsigned long)value);
    }
    return 0;
}

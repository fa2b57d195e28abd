/*
 * Prints what fencei_loop returns for an argument of one million.
 */
#include <stdint.h>
#include <stdio.h>

uint32_t fencei_loop(uint32_t n);

int main(void) {
    printf("%lu\n", (unsigned long)fencei_loop(1000000));
    return 0;
}

/* Conditional branches both ways, signed and unsigned. */
#include <stdint.h>
#include <stdio.h>

uint32_t branch_outcomes(uint32_t a, uint32_t b);
uint32_t count_down(uint32_t n);

static const uint32_t operands[][2] = {
    {0, 0}, {1, 0}, {0, 1}, {0xFFFFFFFF, 0}, {0, 0xFFFFFFFF}, {0x80000000, 0x7FFFFFFF},
    {0x7FFFFFFF, 0x80000000}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFE, 0xFFFFFFFF}, {0x80000000, 0x80000000},
    {5, 7}, {7, 5}, {0x80000001, 0x80000000},
};

int main(void) {
    /* Several rounds, so that the blocks are linked and run through links. */
    uint32_t sum = 0;
    for (int round = 0; round < 3; round++)
        for (unsigned i = 0; i < sizeof operands / sizeof operands[0]; i++) {
            uint32_t mask = branch_outcomes(operands[i][0], operands[i][1]);
            if (round == 0) printf("%08lx %08lx %02lx\n", (unsigned long)operands[i][0], (unsigned long)operands[i][1], (unsigned long)mask);
            sum += mask;
        }
    printf("%lu %lu\n", (unsigned long)sum, (unsigned long)count_down(100000));
    return 0;
}

// Spends 90 % of its instructions in hot and 10 % in cold, then prints the
// instruction count, which a profiled run must leave as it is.
#include <stdint.h>

#include "veltrin.h"

void hot(uint32_t n);
void cold(uint32_t n);

int main(void) {
    hot(900000);
    cold(100000);
    uint32_t instret;
    __asm__ volatile("csrr %0, instret" : "=r"(instret));
    serial_print_udec(instret);
    serial_putc('\n');
    return 0;
}

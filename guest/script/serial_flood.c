/* Prints numbered lines on serial without end, as a guest that logs all the
   time does. */
#include "veltrin.h"

int main(void) {
    for (uint32_t n = 1;; n++) {
        serial_puts("line ");
        serial_print_udec(n);
        serial_putc('\n');
    }
}

/* Output and exit of a generated program on the veltrin board: the serial
   register and the semihosting exit of the guest runtime. */
#include <stdint.h>

#include "veltrin.h"

void difftest_emit(const char *text, uint32_t len) {
    for (uint32_t i = 0; i < len; i++) serial_putc(text[i]);
}

void difftest_exit(void) { exit(0); }

/*
 * Prints one serial line, supplying the newline that serial_puts leaves out.
 */
#include "veltrin.h"

int main(void) {
    serial_puts("hello\n");
    return 0;
}

// Runs the known loop of trace_loop.S, prints its result and ends in the
// illegal word of trace_end.
#include <stdint.h>

#include "veltrin.h"

uint32_t trace_loop(uint32_t n);
void trace_end(void);

int main(void) {
    serial_print_udec(trace_loop(4));
    serial_putc('\n');
    trace_end();
    return 0;
}

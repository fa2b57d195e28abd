/* Reads the millisecond timer in a loop, waiting with wfi between two reads,
   and, each time its value changes, reports it with the time and cycle
   counters read right after it; ends after 30 changes. */
#include "veltrin.h"

#define CHANGES 30

int main(void) {
    uint32_t last = *TIMER_MS;
    for (int n = 0; n < CHANGES;) {
        uint32_t now = *TIMER_MS;
        if (now == last) {
            __asm__ volatile("wfi");
            continue;
        }
        uint32_t time, cycle;
        /* One asm statement: the two counters are read by adjacent instructions. */
        __asm__ volatile("rdtime %0\n\trdcycle %1" : "=r"(time), "=r"(cycle));
        last = now;
        n++;
        serial_puts("timer ");
        serial_print_udec(now);
        serial_puts(" time ");
        serial_print_udec(time);
        serial_puts(" cycle ");
        serial_print_udec(cycle);
        serial_putc('\n');
    }
    return 0;
}

/* A program for gdb to debug: a function to break at, globals to print, set
   and watch, float state, and a loop that spins while gdb holds it there.
   Its last line is the number of instructions it ran. */
#include "veltrin.h"

int magic = 0x1234;
volatile int counter;
volatile int hold_in_loop; /* set by gdb: spin until it is cleared again */
float scale = 2.0f;

int add(int a, int b) {
    return a + b;
}

static void spin(void) {
    serial_puts("spinning\n");
    while (hold_in_loop) {
    }
}

int main(void) {
    int sum = add(2, 3);
    counter = sum;
    serial_puts("magic ");
    serial_print_hex((uint32_t)magic);
    serial_putc('\n');
    volatile float third = scale / 3.0f; /* inexact: sets fflags.NX */
    (void)third;
    spin();
    serial_puts("counter ");
    serial_print_dec(counter);
    serial_putc('\n');
    uint32_t instret;
    __asm__ volatile("csrr %0, instret" : "=r"(instret));
    serial_puts("instret ");
    serial_print_udec(instret);
    serial_putc('\n');
    return 0;
}

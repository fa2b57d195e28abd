/* Says so on serial, then spins in loops that only conditional branches
   close: a counted loop, and a loop of two blocks that branch to each other,
   each over billions of passes, so that the run loop must be reached from
   inside them for the window to stay alive. */
#include "veltrin.h"

int main(void) {
    serial_puts("spinning\n");
    for (;;) {
        __asm__ volatile(
            ".option push\n.option norvc\n"
            "    li a0, -1\n"
            "1:  addi a0, a0, -1\n"
            "    bnez a0, 1b\n"
            "    li a0, -1\n"
            "2:  addi a1, a1, 1\n"
            "    bgeu a1, x0, 3f\n"
            "3:  addi a0, a0, -1\n"
            "    bltu x0, a0, 2b\n"
            ".option pop\n" ::: "a0", "a1");
    }
}

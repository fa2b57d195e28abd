/* Standard output and exit for a guest program run under qemu-riscv32: Linux
   system calls instead of the board's serial register and semihosting. */
#include <stdio.h>

enum { SYS_WRITE = 64, SYS_EXIT_GROUP = 94 };

static long linux_call(long number, long a, long b, long c) {
    register long a0 __asm__("a0") = a;
    register long a1 __asm__("a1") = b;
    register long a2 __asm__("a2") = c;
    register long a7 __asm__("a7") = number;
    __asm__ volatile("ecall" : "+r"(a0) : "r"(a1), "r"(a2), "r"(a7) : "memory");
    return a0;
}

void exit(int code) {
    for (;;) linux_call(SYS_EXIT_GROUP, code, 0, 0);
}

void _exit(int code) __attribute__((noreturn, alias("exit")));

static int stdout_put(char c, FILE *stream) {
    (void)stream;
    linux_call(SYS_WRITE, 1, (long)&c, 1);
    return (unsigned char)c;
}

static FILE stdout_stream = FDEV_SETUP_STREAM(stdout_put, NULL, NULL, _FDEV_SETUP_WRITE);
FILE *const stdout = &stdout_stream;
FILE *const stderr = &stdout_stream;

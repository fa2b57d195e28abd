/*
 * Gives a guest program its output and its exit on the board. The serial functions and the C
 * library's stdout and stderr all end in serial_putc, while exit goes through semihost_call.
 */
#include "veltrin.h"

#include <stdio.h>

void serial_puts(const char *s) {
    while (*s) serial_putc(*s++);
}

void serial_print_hex(uint32_t value) {
    /* Always eight digits: 0x1F prints as 0000001F. */
    for (int shift = 28; shift >= 0; shift -= 4) serial_putc("0123456789ABCDEF"[(value >> shift) & 15]);
}

void serial_print_udec(uint32_t value) {
    /* Enough for 4294967295; there is no terminator. */
    char digits[10];
    int n = 0;
    /* Runs at least once so that 0 prints a digit. Digits arrive lowest first and are sent in
       reverse. */
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) serial_putc(digits[--n]);
}

void serial_print_dec(int32_t value) {
    if (value < 0) {
        serial_putc('-');
        /* Negated as unsigned because -2147483648 has no positive int32_t counterpart. */
        serial_print_udec(0u - (uint32_t)value);
    } else {
        serial_print_udec((uint32_t)value);
    }
}

/* The board recognises the breakpoint by the two marker instructions around
   it, so the three words must stay together and uncompressed. */
uint32_t semihost_call(uint32_t op, uint32_t param) {
    register uint32_t a0 __asm__("a0") = op;
    register uint32_t a1 __asm__("a1") = param;
    __asm__ volatile(".option push\n.option norvc\n"
                     "slli x0, x0, 0x1f\n"
                     "ebreak\n"
                     "srai x0, x0, 7\n"
                     ".option pop"
                     : "+r"(a0)
                     : "r"(a1)
                     : "memory");
    return a0;
}

void exit(int code) {
    semihost_call(SEMIHOST_EXIT, (uint32_t)code);
    /* exit must not return, even if the call does. */
    for (;;) {
    }
}

void _exit(int code) __attribute__((noreturn, alias("exit")));

void exit_with_status(int code) {
    serial_puts("status ");
    serial_print_dec(code);
    serial_putc('\n');
    exit(code);
}

/* The C library's standard streams write to the serial register. */
static int serial_stream_put(char c, FILE *stream) {
    (void)stream;
    serial_putc(c);
    return (unsigned char)c;
}

static FILE serial_stream = FDEV_SETUP_STREAM(serial_stream_put, NULL, NULL, _FDEV_SETUP_WRITE);
FILE *const stdout = &serial_stream;
FILE *const stderr = &serial_stream;

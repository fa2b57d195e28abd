/* Guest runtime of the veltrin board: serial output, semihosting and HALT.

   A test program that needs to report a status prints it as its last serial
   line and then exits: exit_with_status(n) prints "status n" and calls exit(n). */
#ifndef VELTRIN_H
#define VELTRIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Board registers and the framebuffer. */
#define TIMER_MS ((volatile uint32_t *)0xFFFFFFC0u)      /* milliseconds since start */
#define SERIAL_OUT ((volatile uint32_t *)0xFFFFFFC8u)    /* low 8 bits go to the console */
#define INPUT_STATUS ((volatile uint32_t *)0xFFFFFFD8u)  /* mouse position and buttons, key waiting */
#define KEYBOARD ((volatile uint32_t *)0xFFFFFFDCu)      /* one scan-code byte per read */
#define FRAMEBUFFER ((volatile uint32_t *)0xE7F00u)      /* 768 rows of 32 words, bottom row first */

/* Input status bit: a keyboard byte is waiting. */
#define INPUT_KEY_WAITING (1u << 28)

/* Semihosting operations (RISC-V semihosting numbers). */
#define SEMIHOST_WRITEC 0x03 /* parameter: address of one character */
#define SEMIHOST_WRITE0 0x04 /* parameter: address of a zero-terminated string */
#define SEMIHOST_EXIT 0x18   /* ends the run */

static inline void serial_putc(char c) { *SERIAL_OUT = (uint8_t)c; }

/* Waits until something may have happened: the board then waits for the
   host's next input or the timer's next millisecond instead of running on. */
static inline void wait_for_event(void) { __asm__ volatile("wfi"); }
void serial_puts(const char *s);        /* no newline added */
void serial_print_hex(uint32_t value);  /* eight upper-case digits */
void serial_print_dec(int32_t value);
void serial_print_udec(uint32_t value);

/* Semihosting call: op in a0, parameter in a1; returns a0. */
uint32_t semihost_call(uint32_t op, uint32_t param);

/* Ends the run through the semihosting exit call. */
void exit(int code) __attribute__((noreturn));
void exit_with_status(int code) __attribute__((noreturn));

/* Numbered stop: "lui x0, code" marks the breakpoint that follows it.
   code is a constant from 0 to 0xFFFFF. */
#define halt(code) __asm__ volatile(".option push\n.option norvc\nlui x0, %0\nebreak\n.option pop" ::"i"(code) : "memory")

#ifdef __cplusplus
}
#endif

#endif

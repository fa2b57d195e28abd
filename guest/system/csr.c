/* CSR behaviour seen from a guest: counters, time, the float CSRs, an absent
   CSR and mret. Ends with a trap raised in user mode. */
#include <stdint.h>
#include <stdio.h>

#include "veltrin.h"

uint32_t cycle_span(void);
uint32_t cycle_span_linked(void);
uint32_t instret_after_cycle(void);
uint32_t mret_to(uint32_t mstatus);
void misaligned_jump(void) __attribute__((noreturn));

#define CSR_READ(name) ({ uint32_t v_; __asm__ volatile("csrr %0, " #name : "=r"(v_)); v_; })
#define CSR_WRITE(name, value) __asm__ volatile("csrw " #name ", %0" ::"r"((uint32_t)(value)))

static void show(const char *what, uint32_t value) { printf("%s %lx\n", what, (unsigned long)value); }

/* The dyn rounding field makes the instruction take its mode from frm, so the result depends on
   the last CSR write. */
static int32_t convert_dynamic(float x) {
    int32_t r;
    __asm__ volatile("fcvt.w.s %0, %1, dyn" : "=r"(r) : "f"(x));
    return r;
}

static void time_checks(void) {
    uint32_t first = CSR_READ(time);
    uint32_t start = *TIMER_MS;
    /* Unsigned subtraction keeps the wait right when the timer wraps past zero. */
    while (*TIMER_MS - start < 6) {
    }
    uint32_t second = CSR_READ(time);
    printf("time in whole ms %d\n", first % 1000 == 0 && second % 1000 == 0);
    /* The counter moves 1000 per millisecond; the lower bound leaves one millisecond of slack
       below the six waited. */
    printf("time advanced %d\n", second - first >= 5000 && second - first < 1000000);
    show("timeh", CSR_READ(timeh));
}

static void float_csr_checks(void) {
    /* 0x40 puts 2, round down, in frm (bits 5 to 7) and clears the flags, so -2.5 converts to -3
       and the inexact flag makes fcsr 0x41. */
    CSR_WRITE(fcsr, 0x40);
    show("frm", CSR_READ(frm));
    show("fcsr", CSR_READ(fcsr));
    printf("dynamic -2.5 -> %ld\n", (long)convert_dynamic(-2.5f));
    show("fcsr after an inexact conversion", CSR_READ(fcsr));
    CSR_WRITE(frm, 1);
    show("fcsr after frm write", CSR_READ(fcsr));
    /* With all eight bits set fflags is the low five, 0x1F; writing 1 there must leave frm at 7,
       so fcsr becomes 0xE1. */
    CSR_WRITE(fcsr, 0xFF);
    show("fflags", CSR_READ(fflags));
    CSR_WRITE(fflags, 1);
    show("fcsr after fflags write", CSR_READ(fcsr));
    CSR_WRITE(fcsr, 0);
}

int main(void) {
    show("cycle span", cycle_span());
    show("cycle span linked", cycle_span_linked());
    show("instret after cycle", instret_after_cycle());
    show("cycleh", CSR_READ(cycleh));
    show("instreth", CSR_READ(instreth));
    time_checks();
    float_csr_checks();
    show("mhartid", CSR_READ(mhartid));
    show("mret from machine", mret_to(0x1880));
    /* The previous-mode field, bits 11 and 12, is 3 in 0x1880 and stays in machine mode; in 0x0008
       it is 0, which means user mode. */
    show("mret to user", mret_to(0x0008));
    /* Now in user mode: the trap goes to the supervisor pair. */
    CSR_WRITE(mcause, 5);
    CSR_WRITE(scause, 9);
    show("jump to", (uint32_t)misaligned_jump + 2);
    misaligned_jump();
}

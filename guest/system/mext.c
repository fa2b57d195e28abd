/* The M extension and the word atomics over a table of operand pairs, each
   operation executed on registers loaded at run time and on constants that
   the translator can fold. Prints every result; the same program under
   qemu-riscv32 gives the expected text. */
#include <stdint.h>
#include <stdio.h>

#define PAIRS(X)                                                                                       \
    X(7, -2) X(-7, 2) X(0x80000000, -1) X(5, 0) X(-5, 0) X(0, 0) X(-1, -1) X(0x80000000, 0x80000000) \
    X(2, -1) X(0x12345678, 0x9ABCDEF0) X(0x7FFFFFFF, 0x7FFFFFFF) X(1, 0x80000000) X(-1, 1)              \
    X(100, 7) X(-100, 7) X(100, -7)

#define AS_ENTRY(a, b) {(uint32_t)(a), (uint32_t)(b)},
static volatile const uint32_t pairs[][2] = {PAIRS(AS_ENTRY)};
#define PAIR_COUNT (sizeof pairs / sizeof pairs[0])

static void show(const char *op, const char *form, uint32_t a, uint32_t b, uint32_t r) {
    printf("%s %s %08lx %08lx -> %08lx\n", op, form, (unsigned long)a, (unsigned long)b, (unsigned long)r);
}

/* Registers: operands that only exist at run time. */
#define REGISTER_FORM(op)                                                       \
    for (unsigned i = 0; i < PAIR_COUNT; i++) {                                 \
        uint32_t a = pairs[i][0], b = pairs[i][1], r;                           \
        __asm__ volatile(#op " %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));         \
        show(#op, "reg", a, b, r);                                              \
    }

/* Constants loaded in the same block: the translator may fold the operation. */
#define CONSTANT_PAIR(op, a, b)                                                                    \
    {                                                                                              \
        uint32_t r;                                                                                \
        __asm__ volatile("li t0, %1\n\tli t1, %2\n\t" #op " %0, t0, t1"                            \
                         : "=r"(r)                                                                 \
                         : "i"((int32_t)(a)), "i"((int32_t)(b))                                    \
                         : "t0", "t1");                                                            \
        show(#op, "imm", (uint32_t)(a), (uint32_t)(b), r);                                         \
    }

#define M_OP(op)                                     \
    static void run_##op(void) {                     \
        REGISTER_FORM(op)                            \
        PAIRS(CONSTANT_##op)                         \
    }
#define CONSTANT_mul(a, b) CONSTANT_PAIR(mul, a, b)
#define CONSTANT_mulh(a, b) CONSTANT_PAIR(mulh, a, b)
#define CONSTANT_mulhsu(a, b) CONSTANT_PAIR(mulhsu, a, b)
#define CONSTANT_mulhu(a, b) CONSTANT_PAIR(mulhu, a, b)
#define CONSTANT_div(a, b) CONSTANT_PAIR(div, a, b)
#define CONSTANT_divu(a, b) CONSTANT_PAIR(divu, a, b)
#define CONSTANT_rem(a, b) CONSTANT_PAIR(rem, a, b)
#define CONSTANT_remu(a, b) CONSTANT_PAIR(remu, a, b)

M_OP(mul)
M_OP(mulh)
M_OP(mulhsu)
M_OP(mulhu)
M_OP(div)
M_OP(divu)
M_OP(rem)
M_OP(remu)

static volatile uint32_t word;

/* One AMO on a word holding a with source b: the value returned and the word left. */
#define AMO(name)                                                                             \
    for (unsigned i = 0; i < PAIR_COUNT; i++) {                                               \
        uint32_t a = pairs[i][0], b = pairs[i][1], old;                                       \
        word = a;                                                                             \
        __asm__ volatile(name " %0, %2, (%1)" : "=&r"(old) : "r"(&word), "r"(b) : "memory"); \
        printf("%s %08lx %08lx -> %08lx %08lx\n", name, (unsigned long)a, (unsigned long)b,  \
               (unsigned long)old, (unsigned long)word);                                     \
    }

static void run_atomics(void) {
    AMO("amoswap.w")
    AMO("amoadd.w")
    AMO("amoxor.w")
    AMO("amoand.w")
    AMO("amoor.w")
    AMO("amomin.w")
    AMO("amomax.w")
    AMO("amominu.w")
    AMO("amomaxu.w")

    /* Destination equal to the source register. */
    word = 1000;
    uint32_t reg = 234;
    __asm__ volatile("amoadd.w %0, %0, (%1)" : "+r"(reg) : "r"(&word) : "memory");
    printf("amoadd.w rd=rs2 -> %lu %lu\n", (unsigned long)reg, (unsigned long)word);

    /* A reserved load followed by its store. */
    word = 41;
    uint32_t loaded, status;
    __asm__ volatile("lr.w %0, (%2)\n\taddi %0, %0, 1\n\tsc.w %1, %0, (%2)"
                     : "=&r"(loaded), "=&r"(status)
                     : "r"(&word)
                     : "memory");
    printf("lr.w/sc.w -> %lu %lu %lu\n", (unsigned long)loaded, (unsigned long)status, (unsigned long)word);
}

int main(void) {
    run_mul();
    run_mulh();
    run_mulhsu();
    run_mulhu();
    run_div();
    run_divu();
    run_rem();
    run_remu();
    run_atomics();
    return 0;
}

/* Loads, stores, atomics and a jump at the edges of the address space: the
 * last bytes of RAM, the first addresses past it, the middle of the space,
 * the bytes below and inside the register block and the wrap at 2^32. Every
 * load is printed; the stores that must be ignored are followed by a dump of
 * the first and last bytes of RAM, where a store that wrapped or ran past an
 * edge would show. With JUMP_TARGET the program ends by jumping there. */
#include <stdint.h>

#include "veltrin.h"

#define RAM_END 0x100000u

static const uint32_t probes[] = {
    0x000FFFFCu, 0x000FFFFDu, 0x000FFFFEu, 0x000FFFFFu, /* the last word of RAM, whole and cut */
    0x00100000u, 0x00100001u, 0x7FFFFFFCu, 0x80000000u, /* nothing */
    0xFFFFFFBCu, 0xFFFFFFBEu, 0xFFFFFFBFu,              /* below the register block, running into it */
    0xFFFFFFCCu, 0xFFFFFFCDu, 0xFFFFFFD4u,              /* constant registers, aligned and not */
    0xFFFFFFFCu, 0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu, /* the top, wrapping at 2^32 */
};

#define LOAD(insn, a)                                                 \
    ({                                                                \
        uint32_t v_;                                                  \
        __asm__ volatile(insn " %0, 0(%1)" : "=r"(v_) : "r"(a) : "memory"); \
        v_;                                                           \
    })
#define STORE(insn, a, v) __asm__ volatile(insn " %0, 0(%1)" ::"r"(v), "r"(a) : "memory")
#define AMO(insn, a, v)                                                          \
    ({                                                                           \
        uint32_t v_;                                                             \
        __asm__ volatile(insn " %0, %2, (%1)" : "=r"(v_) : "r"(a), "r"(v) : "memory"); \
        v_;                                                                      \
    })

static uint32_t load_float(uint32_t a) {
    uint32_t v;
    __asm__ volatile("flw ft0, 0(%1)\n fmv.x.w %0, ft0" : "=r"(v) : "r"(a) : "ft0", "memory");
    return v;
}

static void store_float(uint32_t a, uint32_t v) {
    __asm__ volatile("fmv.w.x ft0, %0\n fsw ft0, 0(%1)" ::"r"(v), "r"(a) : "ft0", "memory");
}

static void print_word(uint32_t v) {
    serial_putc(' ');
    serial_print_hex(v);
}

static void dump(const char *name, uint32_t from) {
    serial_puts(name);
    for (uint32_t a = from; a < from + 8; a++) print_word(LOAD("lbu", a));
    serial_putc('\n');
}

int main(void) {
    for (uint32_t i = 0; i < 8; i++) STORE("sb", RAM_END - 8 + i, 0xA0 + i);

    for (unsigned i = 0; i < sizeof probes / sizeof probes[0]; i++) {
        uint32_t a = probes[i];
        serial_print_hex(a);
        print_word(LOAD("lw", a));
        print_word(LOAD("lh", a));
        print_word(LOAD("lhu", a));
        print_word(LOAD("lb", a));
        print_word(LOAD("lbu", a));
        print_word(load_float(a));
        serial_putc('\n');
    }

    /* Every one of these must be ignored but the last. */
    STORE("sw", 0x000FFFFDu, 0x11111111u);
    STORE("sw", 0x000FFFFEu, 0x11111111u);
    STORE("sh", 0x000FFFFFu, 0x2222u);
    store_float(0x000FFFFDu, 0x33333333u);
    STORE("sw", 0x00100000u, 0x44444444u);
    STORE("sw", 0x80000000u, 0x44444444u);
    STORE("sw", 0xFFFFFFBEu, 0x55555555u);
    STORE("sh", 0xFFFFFFBFu, 0x5555u);
    STORE("sw", 0xFFFFFFFEu, 0x66666666u);
    STORE("sh", 0xFFFFFFFFu, 0x6666u);
    STORE("sw", 0xFFFFFFFDu, 0x66666666u);
    store_float(0xFFFFFFFEu, 0x77777777u);
    STORE("sb", 0x000FFFFFu, 0x88u);
    dump("first", 0);
    dump("last", RAM_END - 8);

    serial_puts("amo");
    print_word(AMO("amoswap.w", 0x00100000u, 0x99999999u));
    print_word(AMO("amoadd.w", 0xFFFFFFCCu, 1u));
    print_word(AMO("amoor.w", 0xFFFFFFFCu, 0xFFu));
    print_word(LOAD("lw", 0x00100000u));
    print_word(LOAD("lw", 0xFFFFFFCCu));
    serial_putc('\n');

#ifdef JUMP_TARGET
    __asm__ volatile("jr %0" ::"r"(JUMP_TARGET));
#endif
    exit_with_status(0);
}

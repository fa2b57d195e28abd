/* Runs binary32 reference vectors through the F instructions: the host puts
   one vector file on the SD card, and this program computes every line with
   the instruction (or the short sequence) of its function in its rounding
   mode, compares result and flags, and prints the lines that differ.

   The card's first block: "VECTORS\0", the function's name (up to 23 bytes
   and a NUL), then the rounding mode and the line count as little-endian
   words at offsets 32 and 36. The lines follow from the second block on,
   packed: the operands, the expected result and the expected flags, one
   word each.

   Each instruction sits in a function of its own, so that it is a block of
   its own between the clearing and the reading of fflags in the caller.

   Output: "mismatch LINE: OPERANDS gives R flags F, expected R flags F" for
   the first lines that differ, then "lines N mismatches M". Exit status 0
   when every line agreed. */
#include <stdint.h>

#include "sd.h"
#include "veltrin.h"

#define NOINLINE __attribute__((noinline))
#define MODES 5
#define MAX_OPERANDS 3
#define SHOWN_MISMATCHES 8

typedef uint32_t (*operation)(uint32_t a, uint32_t b, uint32_t c);

/* The instruction on f-register operands, its result moved to an x register. */
#define FLOAT_TO_FLOAT(name, text)                                                                       \
    static NOINLINE uint32_t name(uint32_t a, uint32_t b, uint32_t c) {                                  \
        uint32_t r;                                                                                      \
        __asm__ volatile("fmv.w.x ft0, %1\n fmv.w.x ft1, %2\n fmv.w.x ft2, %3\n " text "\n fmv.x.w %0, ft3" \
                         : "=r"(r) : "r"(a), "r"(b), "r"(c) : "ft0", "ft1", "ft2", "ft3");                 \
        return r;                                                                                        \
    }
/* The instruction with an integer result or an integer operand. */
#define WITH_INTEGER(name, text)                                             \
    static NOINLINE uint32_t name(uint32_t a, uint32_t b, uint32_t c) {      \
        uint32_t r;                                                          \
        (void)c;                                                             \
        __asm__ volatile("fmv.w.x ft0, %1\n fmv.w.x ft1, %2\n " text         \
                         : "=r"(r) : "r"(a), "r"(b) : "ft0", "ft1", "ft3");  \
        return r;                                                            \
    }

/* One function per instruction and rounding mode. */
#define ROUNDED(make, stem, form)                                                                       \
    make(stem##_rne, form ", rne") make(stem##_rtz, form ", rtz") make(stem##_rdn, form ", rdn")        \
        make(stem##_rup, form ", rup") make(stem##_rmm, form ", rmm")
#define MODES_OF(stem) {stem##_rne, stem##_rtz, stem##_rdn, stem##_rup, stem##_rmm}

ROUNDED(FLOAT_TO_FLOAT, add, "fadd.s ft3, ft0, ft1")
ROUNDED(FLOAT_TO_FLOAT, sub, "fsub.s ft3, ft0, ft1")
ROUNDED(FLOAT_TO_FLOAT, mul, "fmul.s ft3, ft0, ft1")
ROUNDED(FLOAT_TO_FLOAT, div, "fdiv.s ft3, ft0, ft1")
ROUNDED(FLOAT_TO_FLOAT, madd, "fmadd.s ft3, ft0, ft1, ft2")
ROUNDED(FLOAT_TO_FLOAT, sqrt, "fsqrt.s ft3, ft0")
ROUNDED(WITH_INTEGER, to_i32, "fcvt.w.s %0, ft0")
ROUNDED(WITH_INTEGER, to_ui32, "fcvt.wu.s %0, ft0")
WITH_INTEGER(eq, "feq.s %0, ft0, ft1")
WITH_INTEGER(lt, "flt.s %0, ft0, ft1")
WITH_INTEGER(le, "fle.s %0, ft0, ft1")

/* The integer conversions to binary32 take the integer operand itself. */
#define FROM_INTEGER(name, insn, rm)                                                    \
    static NOINLINE uint32_t name(uint32_t a, uint32_t b, uint32_t c) {                 \
        uint32_t r;                                                                     \
        (void)b, (void)c;                                                               \
        __asm__ volatile(insn " ft3, %1, " rm "\n fmv.x.w %0, ft3" : "=r"(r) : "r"(a) : "ft3"); \
        return r;                                                                       \
    }
FROM_INTEGER(i32_rne, "fcvt.s.w", "rne") FROM_INTEGER(i32_rtz, "fcvt.s.w", "rtz")
FROM_INTEGER(i32_rdn, "fcvt.s.w", "rdn") FROM_INTEGER(i32_rup, "fcvt.s.w", "rup")
FROM_INTEGER(i32_rmm, "fcvt.s.w", "rmm")
FROM_INTEGER(ui32_rne, "fcvt.s.wu", "rne") FROM_INTEGER(ui32_rtz, "fcvt.s.wu", "rtz")
FROM_INTEGER(ui32_rdn, "fcvt.s.wu", "rdn") FROM_INTEGER(ui32_rup, "fcvt.s.wu", "rup")
FROM_INTEGER(ui32_rmm, "fcvt.s.wu", "rmm")

/* The relations without an instruction of their own, composed as the
   reference composes them: both operands tested for order, so that a
   signaling NaN in either raises invalid. */
static uint32_t lt_quiet(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t ordered = eq(a, a, c) & eq(b, b, c);
    return ordered ? lt(a, b, c) : 0;
}
static uint32_t le_quiet(uint32_t a, uint32_t b, uint32_t c) { return lt_quiet(a, b, c) || eq(a, b, c); }
static uint32_t eq_signaling(uint32_t a, uint32_t b, uint32_t c) { return le(a, b, c) && le(b, a, c); }

#define ALL_MODES(op) {op, op, op, op, op}

static const struct function {
    const char *name;
    uint32_t operands;
    operation by_mode[MODES];
} FUNCTIONS[] = {
    {"f32_add", 2, MODES_OF(add)},
    {"f32_sub", 2, MODES_OF(sub)},
    {"f32_mul", 2, MODES_OF(mul)},
    {"f32_div", 2, MODES_OF(div)},
    {"f32_mulAdd", 3, MODES_OF(madd)},
    {"f32_sqrt", 1, MODES_OF(sqrt)},
    {"f32_to_i32", 1, MODES_OF(to_i32)},
    {"f32_to_ui32", 1, MODES_OF(to_ui32)},
    {"i32_to_f32", 1, MODES_OF(i32)},
    {"ui32_to_f32", 1, MODES_OF(ui32)},
    {"f32_eq", 2, ALL_MODES(eq)},
    {"f32_lt", 2, ALL_MODES(lt)},
    {"f32_le", 2, ALL_MODES(le)},
    {"f32_lt_quiet", 2, ALL_MODES(lt_quiet)},
    {"f32_le_quiet", 2, ALL_MODES(le_quiet)},
    {"f32_eq_signaling", 2, ALL_MODES(eq_signaling)},
};
#define FUNCTION_COUNT (sizeof FUNCTIONS / sizeof FUNCTIONS[0])

static uint8_t block[SD_BLOCK_BYTES] __attribute__((aligned(4)));
static uint32_t next_block = 1;
static uint32_t next_word = SD_BLOCK_BYTES / 4;

static void fail(const char *why) {
    serial_puts(why);
    serial_putc('\n');
    exit_with_status(2);
}

static uint32_t word_at(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The next word of the lines, reading the card a block at a time. */
static uint32_t next_line_word(void) {
    if (next_word == SD_BLOCK_BYTES / 4) {
        if (sd_read_block(next_block++, block) != SD_OK) fail("cannot read a block of lines");
        next_word = 0;
    }
    return word_at(block + 4 * next_word++);
}

static int same_name(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

static const struct function *function_named(const char *name) {
    for (uint32_t i = 0; i < FUNCTION_COUNT; i++)
        if (same_name(FUNCTIONS[i].name, name)) return &FUNCTIONS[i];
    return 0;
}

static void clear_fflags(void) { __asm__ volatile("csrw fflags, zero"); }
static uint32_t read_fflags(void) {
    uint32_t v;
    __asm__ volatile("csrr %0, fflags" : "=r"(v));
    return v;
}

static void show_mismatch(uint32_t line, const uint32_t *x, uint32_t operands, uint32_t result, uint32_t flags) {
    serial_puts("mismatch ");
    serial_print_udec(line);
    serial_putc(':');
    for (uint32_t i = 0; i < operands; i++) {
        serial_putc(' ');
        serial_print_hex(x[i]);
    }
    serial_puts(" gives ");
    serial_print_hex(result);
    serial_puts(" flags ");
    serial_print_hex(flags);
    serial_puts(", expected ");
    serial_print_hex(x[operands]);
    serial_puts(" flags ");
    serial_print_hex(x[operands + 1]);
    serial_putc('\n');
}

int main(void) {
    if (sd_init() != SD_OK) fail("no card");
    sd_set_width(SD_WIDTH_WORDS);
    if (sd_read_block(0, block) != SD_OK) fail("cannot read the header");
    if (!same_name((const char *)block, "VECTORS")) fail("not a card of vectors");
    block[31] = 0;
    const struct function *f = function_named((const char *)block + 8);
    uint32_t mode = word_at(block + 32), lines = word_at(block + 36);
    if (!f) fail("unknown function");
    if (mode >= MODES) fail("no instruction has that rounding mode");
    operation op = f->by_mode[mode];
    uint32_t mismatches = 0;
    for (uint32_t line = 1; line <= lines; line++) {
        uint32_t x[MAX_OPERANDS + 2] = {0};
        for (uint32_t i = 0; i < f->operands + 2; i++) x[i] = next_line_word();
        clear_fflags();
        uint32_t result = op(x[0], x[1], x[2]);
        uint32_t flags = read_fflags();
        if (result == x[f->operands] && flags == x[f->operands + 1]) continue;
        if (++mismatches <= SHOWN_MISMATCHES) show_mismatch(line, x, f->operands, result, flags);
    }
    serial_puts("lines ");
    serial_print_udec(lines);
    serial_puts(" mismatches ");
    serial_print_udec(mismatches);
    serial_putc('\n');
    exit_with_status(mismatches != 0);
}

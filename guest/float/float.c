/* Single-precision instructions in every IEEE rounding mode, on boundary
   operands and pseudo-random ones: per operation and mode a checksum of the
   result bits and the flags each instruction raises, then the flags accrued
   in fcsr over a sequence, the memory forms and integer destination x0.

   The dynamic rounding mode is set through the whole fcsr, and flags are
   cleared with csrc on fflags: both act alike everywhere this runs. */
#include <stdint.h>
#include <stdio.h>

/* Sets the rounding mode (bits 5 to 7) and the five flags (bits 0 to 4) in one write, so setting a
   mode as mode << 5 also clears the flags. */
static inline void write_fcsr(uint32_t v) { __asm__ volatile("csrw fcsr, %0" ::"r"(v)); }
static inline uint32_t read_fcsr(void) {
    uint32_t v;
    __asm__ volatile("csrr %0, fcsr" : "=r"(v));
    return v;
}
static inline uint32_t read_fflags(void) {
    uint32_t v;
    __asm__ volatile("csrr %0, fflags" : "=r"(v));
    return v;
}
/* Touches the five flag bits alone; the rounding mode in fcsr stays as it was. */
static inline void clear_fflags(void) { __asm__ volatile("csrci fflags, 0x1f"); }

/* Each operation takes and returns raw bit patterns (or integers). */
#define FLOAT_RESULT(insn)                                                                     \
    static uint32_t op_##insn(uint32_t a, uint32_t b, uint32_t c) {                            \
        uint32_t r;                                                                            \
        __asm__ volatile("fmv.w.x ft0, %1\n fmv.w.x ft1, %2\n fmv.w.x ft2, %3\n" OPERATION     \
                         "\n fmv.x.w %0, ft3"                                                  \
                         : "=r"(r) : "r"(a), "r"(b), "r"(c) : "ft0", "ft1", "ft2", "ft3");     \
        return r;                                                                              \
    }
/* The instruction writes its result straight to an integer register. That register may coincide
   with an input, which is harmless because it is written last, after both operands have moved to
   ft0 and ft1. */
#define INTEGER_RESULT(insn)                                                                   \
    static uint32_t op_##insn(uint32_t a, uint32_t b, uint32_t c) {                            \
        uint32_t r;                                                                            \
        (void)c;                                                                               \
        __asm__ volatile("fmv.w.x ft0, %1\n fmv.w.x ft1, %2\n" OPERATION                       \
                         : "=r"(r) : "r"(a), "r"(b) : "ft0", "ft1");                           \
        return r;                                                                              \
    }
/* Here a is an integer value and not a float pattern: it reaches the instruction in an integer
   register, and only the result passes through ft3. */
#define FROM_INTEGER(insn)                                                                     \
    static uint32_t op_##insn(uint32_t a, uint32_t b, uint32_t c) {                            \
        uint32_t r;                                                                            \
        (void)b, (void)c;                                                                      \
        __asm__ volatile(OPERATION "\n fmv.x.w %0, ft3" : "=r"(r) : "r"(a) : "ft3");           \
        return r;                                                                              \
    }

/* The macros expand OPERATION where they are used, so each instruction text is defined just before
   its function and undefined after it. Arithmetic and conversions written without a mode round as
   fcsr says; the forms ending in rtz or rup carry a fixed mode and ignore it. */
#define OPERATION "fadd.s ft3, ft0, ft1"
FLOAT_RESULT(fadd)
#undef OPERATION
#define OPERATION "fsub.s ft3, ft0, ft1"
FLOAT_RESULT(fsub)
#undef OPERATION
#define OPERATION "fmul.s ft3, ft0, ft1"
FLOAT_RESULT(fmul)
#undef OPERATION
#define OPERATION "fdiv.s ft3, ft0, ft1"
FLOAT_RESULT(fdiv)
#undef OPERATION
#define OPERATION "fsqrt.s ft3, ft0"
FLOAT_RESULT(fsqrt)
#undef OPERATION
#define OPERATION "fmadd.s ft3, ft0, ft1, ft2"
FLOAT_RESULT(fmadd)
#undef OPERATION
#define OPERATION "fmsub.s ft3, ft0, ft1, ft2"
FLOAT_RESULT(fmsub)
#undef OPERATION
#define OPERATION "fnmsub.s ft3, ft0, ft1, ft2"
FLOAT_RESULT(fnmsub)
#undef OPERATION
#define OPERATION "fnmadd.s ft3, ft0, ft1, ft2"
FLOAT_RESULT(fnmadd)
#undef OPERATION
#define OPERATION "fmin.s ft3, ft0, ft1"
FLOAT_RESULT(fmin)
#undef OPERATION
#define OPERATION "fmax.s ft3, ft0, ft1"
FLOAT_RESULT(fmax)
#undef OPERATION
#define OPERATION "fsgnj.s ft3, ft0, ft1"
FLOAT_RESULT(fsgnj)
#undef OPERATION
#define OPERATION "fsgnjn.s ft3, ft0, ft1"
FLOAT_RESULT(fsgnjn)
#undef OPERATION
#define OPERATION "fsgnjx.s ft3, ft0, ft1"
FLOAT_RESULT(fsgnjx)
#undef OPERATION
#define OPERATION "feq.s %0, ft0, ft1"
INTEGER_RESULT(feq)
#undef OPERATION
#define OPERATION "flt.s %0, ft0, ft1"
INTEGER_RESULT(flt)
#undef OPERATION
#define OPERATION "fle.s %0, ft0, ft1"
INTEGER_RESULT(fle)
#undef OPERATION
#define OPERATION "fclass.s %0, ft0"
INTEGER_RESULT(fclass)
#undef OPERATION
#define OPERATION "fcvt.w.s %0, ft0"
INTEGER_RESULT(fcvt_w)
#undef OPERATION
#define OPERATION "fcvt.wu.s %0, ft0"
INTEGER_RESULT(fcvt_wu)
#undef OPERATION
#define OPERATION "fcvt.w.s %0, ft0, rtz"
INTEGER_RESULT(fcvt_w_rtz)
#undef OPERATION
#define OPERATION "fcvt.s.w ft3, %1"
FROM_INTEGER(fcvt_s_w)
#undef OPERATION
#define OPERATION "fcvt.s.wu ft3, %1"
FROM_INTEGER(fcvt_s_wu)
#undef OPERATION
#define OPERATION "fdiv.s ft3, ft0, ft1, rup"
FLOAT_RESULT(fdiv_rup)
#undef OPERATION

struct operation {
    const char *name;
    /* How many operands the sweep varies over the boundary values: 1, 2 or 3. The function itself
       is always passed three. */
    int operands;
    uint32_t (*run)(uint32_t, uint32_t, uint32_t);
};

/* The order matters for the output: all sweeps draw from one random sequence, so moving or adding
   an entry changes the random operands of those after it. */
static const struct operation operations[] = {
    {"fadd", 2, op_fadd},         {"fsub", 2, op_fsub},       {"fmul", 2, op_fmul},
    {"fdiv", 2, op_fdiv},         {"fdiv.rup", 2, op_fdiv_rup}, {"fsqrt", 1, op_fsqrt},
    {"fmadd", 3, op_fmadd},       {"fmsub", 3, op_fmsub},     {"fnmsub", 3, op_fnmsub},
    {"fnmadd", 3, op_fnmadd},     {"fmin", 2, op_fmin},       {"fmax", 2, op_fmax},
    {"fsgnj", 2, op_fsgnj},       {"fsgnjn", 2, op_fsgnjn},   {"fsgnjx", 2, op_fsgnjx},
    {"feq", 2, op_feq},           {"flt", 2, op_flt},         {"fle", 2, op_fle},
    {"fclass", 1, op_fclass},     {"fcvt.w", 1, op_fcvt_w},   {"fcvt.wu", 1, op_fcvt_wu},
    {"fcvt.w.rtz", 1, op_fcvt_w_rtz}, {"fcvt.s.w", 1, op_fcvt_s_w}, {"fcvt.s.wu", 1, op_fcvt_s_wu},
};

/* Zeros, subnormals, the normal limits, infinities, quiet and signalling
   NaNs, halves and thirds, and the limits of the integer conversions. */
static const uint32_t boundary[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x80800001, 0x7F7FFFFF, 0xFF7FFFFF,
    0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001, 0x7F800001, 0xFFA00000, 0x3F800000, 0xBF800000,
    0x3FC00000, 0xC0200000, 0x40400000, 0x3EAAAAAB, 0x4B800001, 0x4F000000, 0xCF000000, 0x4F7FFFFF,
    0x4F800000, 0x3F7FFFFE, 0x33800000, 0x0DA24260,
};
#define BOUNDARY_COUNT (sizeof boundary / sizeof boundary[0])

/* The fixed seed makes runs repeatable. The state is never reset between operations or modes, so
   each sweep continues where the last one stopped. */
static uint32_t random_state = 12345;
static uint32_t next_random(void) {
    random_state = random_state * 1664525u + 1013904223u;
    return random_state;
}

/* Random patterns, a quarter of them near the exponent limits. */
static uint32_t random_operand(void) {
    /* The top two bits select the case below and bit 0 selects which exponent limit it uses. */
    uint32_t r = next_random();
    uint32_t bits = next_random() ^ (r << 7);
    switch (r >> 30) {
    /* The mask keeps the sign, the fraction and the lowest exponent bit, so the exponent field
       becomes 0 or 1: zeros, subnormals and the smallest normals. With 0x7E000000 added it becomes
       252 or 253, close to overflow. */
    case 0: return (bits & 0x80FFFFFF) | ((r & 1) ? 0x7E000000 : 0);
    default: return bits;
    }
}

static uint32_t checksum;
/* Depends on the order of the words. Multiplying by an odd number loses nothing modulo 2^32, so a
   single differing word always changes the final checksum. */
static void mix(uint32_t x) { checksum = (checksum ^ x) * 16777619u; }

static void run_case(const struct operation *op, uint32_t a, uint32_t b, uint32_t c) {
    /* Without this the flags read below would include those of earlier cases. The rounding mode
       set by main survives it. */
    clear_fflags();
    uint32_t r = op->run(a, b, c);
    mix(r);
    mix(read_fflags());
}

/* Every boundary operand combination (the first operand and one partner
   for three-operand forms), then random ones. */
static void sweep(const struct operation *op) {
    /* With 28 boundary values this gives 28 cases for one operand, 784 for two and 21952 for
       three, where every triple is run. */
    for (uint32_t i = 0; i < BOUNDARY_COUNT; i++) {
        if (op->operands == 1) {
            run_case(op, boundary[i], 0, 0);
            continue;
        }
        for (uint32_t j = 0; j < BOUNDARY_COUNT; j++) {
            if (op->operands == 2) run_case(op, boundary[i], boundary[j], 0);
            else
                for (uint32_t k = 0; k < BOUNDARY_COUNT; k++) run_case(op, boundary[i], boundary[j], boundary[k]);
        }
    }
    /* Each round runs two cases. The second pairs a with its own negation moved by -4 to +3 in the
       bit pattern: for a = 0x3F800000 and n = 7 the partner is 0xBF800003, so the sum is tiny but
       not zero. */
    for (int n = 0; n < 3000; n++) {
        /* Drawn in this fixed order and always all three, even for operations that use fewer, so
           every sweep consumes the same 18000 random numbers. */
        uint32_t a = random_operand(), b = random_operand(), c = random_operand();
        run_case(op, a, b, c);
        /* Nearly cancelling sums. */
        run_case(op, a, (a ^ 0x80000000) + (n & 7) - 4, c);
    }
}

/* The flags accumulate across instructions until cleared, and frm stays. */
static void accrual(void) {
    /* Mode 3 (rup) occupies the upper bits as 0x60, so the values printed up to the next
       write_fcsr are 60 plus the accrued flags. */
    write_fcsr(3 << 5);
    /* Division by zero raises 0x08, giving 68; the exact 1+1 that follows adds nothing and leaves
       68. */
    op_fdiv(0x3F800000, 0x00000000, 0);
    printf("after 1/0: fcsr %02lx\n", (unsigned long)read_fcsr());
    op_fadd(0x3F800000, 0x3F800000, 0);
    printf("after 1+1: fcsr %02lx\n", (unsigned long)read_fcsr());
    /* An ordered comparison raises invalid (0x10) even for a quiet NaN: 78. */
    op_flt(0x7FC00000, 0x3F800000, 0);
    printf("after flt with a quiet NaN: fcsr %02lx\n", (unsigned long)read_fcsr());
    /* The largest finite number times 2 raises overflow and inexact (0x05): 7d. */
    op_fmul(0x7F7FFFFF, 0x40000000, 0);
    printf("after an overflow: fcsr %02lx\n", (unsigned long)read_fcsr());
    /* Only the mode is left, and 1+2 is exact, so the next line shows 60. */
    clear_fflags();
    op_fadd(0x3F800000, 0x40000000, 0);
    printf("cleared, then 1+2: fcsr %02lx\n", (unsigned long)read_fcsr());
    /* A signalling NaN raises invalid even though the result is the other operand: 70. */
    op_fmax(0x7F800001, 0x3F800000, 0);
    printf("fmax with a signalling NaN: fcsr %02lx\n", (unsigned long)read_fcsr());

    /* An integer destination of x0 still raises its flags. */
    write_fcsr(0);
    __asm__ volatile("fmv.w.x ft0, %0\n fcvt.w.s x0, ft0" ::"r"(0x7FC00000u) : "ft0");
    printf("fcvt.w.s x0 of a NaN: fcsr %02lx\n", (unsigned long)read_fcsr());
    write_fcsr(0);
    /* Needs a signalling NaN, since feq raises nothing for a quiet one. The expected value is 10. */
    __asm__ volatile("fmv.w.x ft0, %0\n feq.s x0, ft0, ft0" ::"r"(0x7F800001u) : "ft0");
    printf("feq.s x0 of a signalling NaN: fcsr %02lx\n", (unsigned long)read_fcsr());
}

/* flw and fsw move bit patterns, NaNs included, untouched. */
static void memory_forms(void) {
    static volatile uint32_t words[4];
    words[0] = 0x7F800001;
    words[1] = 0xFFC00123;
    write_fcsr(0);
    uint32_t out0, out1;
    /* The stores swap the two words, so words[2] matches out1 and words[3] matches out0. None of
       these instructions raises a flag, so fcsr stays 00. */
    __asm__ volatile("flw ft0, 0(%2)\n flw ft1, 4(%2)\n fsw ft1, 8(%2)\n fsw ft0, 12(%2)\n"
                     "fmv.x.w %0, ft0\n fmv.x.w %1, ft1"
                     : "=r"(out0), "=r"(out1) : "r"(words) : "ft0", "ft1", "memory");
    printf("flw/fsw: %08lx %08lx %08lx %08lx, fcsr %02lx\n", (unsigned long)out0, (unsigned long)out1,
           (unsigned long)words[2], (unsigned long)words[3], (unsigned long)read_fcsr());
}

int main(void) {
    /* Indexed by the mode's encoding in fcsr, so the order is fixed. */
    static const char *const mode_names[] = {"rne", "rtz", "rdn", "rup", "rmm"};
    for (uint32_t mode = 0; mode < 5; mode++) {
        for (uint32_t i = 0; i < sizeof operations / sizeof operations[0]; i++) {
            write_fcsr(mode << 5);
            checksum = 2166136261u;
            sweep(&operations[i]);
            /* Every case clears the flags first, so this fcsr shows the mode and the flags of the
               last random case, not those of the whole sweep. */
            printf("%s %-10s %08lx fcsr %02lx\n", mode_names[mode], operations[i].name, (unsigned long)checksum,
                   (unsigned long)read_fcsr());
        }
    }
    accrual();
    memory_forms();
    return 0;
}

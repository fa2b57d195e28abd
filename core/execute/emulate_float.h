// Shapes and operations of the single-precision kinds. The arithmetic
// reports through the process-wide flag accumulator; each operation that can
// raise flags ORs them into fflags and clears the accumulator before its
// handler hands on. The rounded arithmetic runs on the host where that gives
// the same result and flags.
#pragma once

#include "emulate_memory.h"
#include "emulate_system.h"
#include "fp32.h"
#include "fp32_host.h"

constexpr uint8_t RM_DYNAMIC = 7;  // rm value that takes the mode from frm
// A dynamic mode is the low byte of fcsr >> 5 without this bit: a stray fcsr
// bit 8 leaves frm's named mode in force, while bits 9 to 12 reach the
// arithmetic as an unnamed mode.
constexpr uint8_t DYNAMIC_MODE_DROPPED_BIT = 0x08;

// Classes reported by fclass.s, one bit each.
constexpr uint32_t CLASS_NEGATIVE_INFINITY = 0x001;
constexpr uint32_t CLASS_NEGATIVE_NORMAL = 0x002;
constexpr uint32_t CLASS_NEGATIVE_SUBNORMAL = 0x004;
constexpr uint32_t CLASS_NEGATIVE_ZERO = 0x008;
constexpr uint32_t CLASS_POSITIVE_ZERO = 0x010;
constexpr uint32_t CLASS_POSITIVE_SUBNORMAL = 0x020;
constexpr uint32_t CLASS_POSITIVE_NORMAL = 0x040;
constexpr uint32_t CLASS_POSITIVE_INFINITY = 0x080;
constexpr uint32_t CLASS_SIGNALLING_NAN = 0x100;
constexpr uint32_t CLASS_QUIET_NAN = 0x200;

// The record's rounding mode, or for rm 7 the dynamic one from fcsr.
HANDLER_INLINE uint8_t float_mode(const rv_state *rv, const exec_record *ir) {
    if (ir->rm != RM_DYNAMIC) return ir->rm;
    return static_cast<uint8_t>((rv->fcsr >> FRM_SHIFT) & ~uint32_t{DYNAMIC_MODE_DROPPED_BIT});
}

HANDLER_INLINE void float_accrue(rv_state *rv) {
    rv->fcsr |= fp_exception_flags & FFLAGS_MASK;
    fp_exception_flags = 0;
}

// Runs an operation that rounds in the record's mode and accrues its flags.
template <typename Operation>
HANDLER_INLINE uint32_t float_rounded(rv_state *rv, const exec_record *ir, Operation operation) {
    fp_round_mode = float_mode(rv, ir);
    uint32_t result = operation();
    float_accrue(rv);
    return result;
}

HANDLER_INLINE void float_write_x(rv_state *rv, uint8_t rd, uint32_t value) {
    if (rd != 0) rv->X[rd] = value;
}

// Operands of the rounded kinds: the two sources, the radicand (given
// twice, as the host's result is judged by the first two), or the
// multiply-add's three with the product's and the addend's signs flipped as
// the kind says.
struct float_operands {
    uint32_t a, b, c;
};

HANDLER_INLINE float_operands float_sources(const rv_state *rv, const exec_record *ir) {
    return {rv->F[ir->rs1], rv->F[ir->rs2], 0};
}

HANDLER_INLINE float_operands float_radicand(const rv_state *rv, const exec_record *ir) {
    return {rv->F[ir->rs1], rv->F[ir->rs1], 0};
}

template <uint32_t ProductFlip, uint32_t AddendFlip>
HANDLER_INLINE float_operands float_fused_operands(const rv_state *rv, const exec_record *ir) {
    return {rv->F[ir->rs1] ^ ProductFlip, rv->F[ir->rs2], rv->F[ir->imm & 0xFF] ^ AddendFlip};
}

// A rounded kind: its operands, whether and how the host computes it, and
// the software arithmetic.
struct float_kind {
    float_operands (*operands)(const rv_state *rv, const exec_record *ir);
    uint32_t (*control)(uint8_t mode, uint32_t accrued);
    float (*host)(float x, float y, float z);
    uint32_t (*software)(float_operands x);
};

inline uint32_t float_fused_software(float_operands x) { return fp32_fma(x.a, x.b, x.c); }

constexpr float_kind FLOAT_ADD = {float_sources, fp32_host_control, fp32_host_sum,
                                  [](float_operands x) { return fp32_add(x.a, x.b); }};
constexpr float_kind FLOAT_SUB = {float_sources, fp32_host_control, fp32_host_difference,
                                  [](float_operands x) { return fp32_sub(x.a, x.b); }};
constexpr float_kind FLOAT_MUL = {float_sources, fp32_host_control, fp32_host_product,
                                  [](float_operands x) { return fp32_mul(x.a, x.b); }};
constexpr float_kind FLOAT_DIV = {float_sources, fp32_host_control, fp32_host_quotient,
                                  [](float_operands x) { return fp32_div(x.a, x.b); }};
constexpr float_kind FLOAT_SQRT = {float_radicand, fp32_host_control, fp32_host_root,
                                   [](float_operands x) { return fp32_sqrt(x.a); }};
constexpr float_kind FLOAT_MADD = {float_fused_operands<0, 0>, fp32_host_fused_control, fp32_host_fused,
                                   float_fused_software};
constexpr float_kind FLOAT_MSUB = {float_fused_operands<0, FP32_SIGN_BIT>, fp32_host_fused_control,
                                   fp32_host_fused, float_fused_software};
constexpr float_kind FLOAT_NMSUB = {float_fused_operands<FP32_SIGN_BIT, 0>, fp32_host_fused_control,
                                    fp32_host_fused, float_fused_software};
constexpr float_kind FLOAT_NMADD = {float_fused_operands<FP32_SIGN_BIT, FP32_SIGN_BIT>, fp32_host_fused_control,
                                    fp32_host_fused, float_fused_software};

// The record's kind in software, in its rounding mode, its flags accrued:
// out of line, so that the host's path needs no stack frame.
template <const float_kind &Kind>
[[gnu::noinline]] bool float_in_software(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    float_operands x = Kind.operands(rv, ir);
    rv->F[ir->rd] = float_rounded(rv, ir, [=] { return Kind.software(x); });
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

// The record's kind on the host where it stands in, else in software.
template <const float_kind &Kind>
bool exec_rounded(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    float_operands x = Kind.operands(rv, ir);
    uint32_t result;
    if (!fp32_host_try(Kind.control(float_mode(rv, ir), rv->fcsr), x.a, x.b, x.c, Kind.host, &result))
        HANDLER_TAIL_CALL float_in_software<Kind>(rv, ir, cycle, pc);
    rv->F[ir->rd] = result;
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

// The result of a kind without rounding or one whose rounding float_rounded
// applies, from the record's sources.
using float_operation = uint32_t (*)(rv_state *rv, const exec_record *ir);

// F[rd] = op.
template <float_operation op>
bool exec_float_result(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->F[ir->rd] = op(rv, ir);
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

// X[rd] = op, unless rd is x0.
template <float_operation op>
bool exec_float_to_x(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    float_write_x(rv, ir->rd, op(rv, ir));
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

// The register files a float kind reads its first source from and writes
// its result to, as its shape says: what code that keeps integer registers
// elsewhere hands its handler and takes back from it.
enum float_register_files : uint8_t { FLOAT_F_TO_F, FLOAT_F_TO_X, FLOAT_X_TO_F };

template <const float_kind &Kind>
struct rounded_op : handler_shape<exec_rounded<Kind>> {
    static constexpr float_register_files files = FLOAT_F_TO_F;
};
template <float_operation op>
struct float_op : handler_shape<exec_float_result<op>> {
    static constexpr float_register_files files = FLOAT_F_TO_F;
};
template <float_operation op>
struct float_to_x_op : handler_shape<exec_float_to_x<op>> {
    static constexpr float_register_files files = FLOAT_F_TO_X;
};
template <float_operation op>
struct float_from_x_op : handler_shape<exec_float_result<op>> {
    static constexpr float_register_files files = FLOAT_X_TO_F;
};

// ---- operations ----

HANDLER_INLINE uint32_t float_sign_injected(rv_state *rv, const exec_record *ir) {
    return (rv->F[ir->rs1] & FP32_MAGNITUDE) | (rv->F[ir->rs2] & FP32_SIGN_BIT);
}
HANDLER_INLINE uint32_t float_sign_negated(rv_state *rv, const exec_record *ir) {
    return (rv->F[ir->rs1] & FP32_MAGNITUDE) | (~rv->F[ir->rs2] & FP32_SIGN_BIT);
}
HANDLER_INLINE uint32_t float_sign_xored(rv_state *rv, const exec_record *ir) {
    return rv->F[ir->rs1] ^ (rv->F[ir->rs2] & FP32_SIGN_BIT);
}

// Orders -0 below +0 and returns the chosen operand bit for bit; a single NaN
// operand yields the other operand.
template <bool want_max>
HANDLER_INLINE uint32_t float_min_max(rv_state *rv, const exec_record *ir) {
    uint32_t a = rv->F[ir->rs1];
    uint32_t b = rv->F[ir->rs2];
    if (fp32_is_signalling_nan(a) || fp32_is_signalling_nan(b)) rv->fcsr |= FP_FLAG_INVALID;
    if (fp32_is_nan(a) && fp32_is_nan(b)) return FP32_CANONICAL_NAN;
    if (fp32_is_nan(a) || fp32_is_nan(b)) return fp32_is_nan(a) ? b : a;
    // Of opposite signs the negative is less; of one sign the patterns
    // order as the magnitudes, reversed for negatives.
    bool a_negative = a & FP32_SIGN_BIT;
    bool a_less = (a ^ b) & FP32_SIGN_BIT ? a_negative : (a_negative ? a > b : a < b);
    return a_less != want_max ? a : b;
}
HANDLER_INLINE uint32_t float_min(rv_state *rv, const exec_record *ir) { return float_min_max<false>(rv, ir); }
HANDLER_INLINE uint32_t float_max(rv_state *rv, const exec_record *ir) { return float_min_max<true>(rv, ir); }

HANDLER_INLINE uint32_t float_from_int(rv_state *rv, const exec_record *ir) {
    int32_t a = static_cast<int32_t>(rv->X[ir->rs1]);
    return float_rounded(rv, ir, [=] { return int32_to_fp32(a); });
}
HANDLER_INLINE uint32_t float_from_uint(rv_state *rv, const exec_record *ir) {
    uint32_t a = rv->X[ir->rs1];
    return float_rounded(rv, ir, [=] { return uint32_to_fp32(a); });
}
HANDLER_INLINE uint32_t float_moved_from_x(rv_state *rv, const exec_record *ir) { return rv->X[ir->rs1]; }

HANDLER_INLINE uint32_t float_to_int(rv_state *rv, const exec_record *ir) {
    uint32_t a = rv->F[ir->rs1];
    return float_rounded(rv, ir, [=] { return static_cast<uint32_t>(fp32_to_int32(a, fp_round_mode, true)); });
}
HANDLER_INLINE uint32_t float_to_uint(rv_state *rv, const exec_record *ir) {
    uint32_t a = rv->F[ir->rs1];
    return float_rounded(rv, ir, [=] { return fp32_to_uint32(a, fp_round_mode, true); });
}
HANDLER_INLINE uint32_t float_moved_to_x(rv_state *rv, const exec_record *ir) { return rv->F[ir->rs1]; }

template <bool (*relation)(uint32_t, uint32_t)>
HANDLER_INLINE uint32_t float_compared(rv_state *rv, const exec_record *ir) {
    uint32_t result = relation(rv->F[ir->rs1], rv->F[ir->rs2]);
    float_accrue(rv);
    return result;
}
HANDLER_INLINE uint32_t float_equal(rv_state *rv, const exec_record *ir) { return float_compared<fp32_eq>(rv, ir); }
HANDLER_INLINE uint32_t float_less(rv_state *rv, const exec_record *ir) { return float_compared<fp32_lt>(rv, ir); }
HANDLER_INLINE uint32_t float_less_equal(rv_state *rv, const exec_record *ir) {
    return float_compared<fp32_le>(rv, ir);
}

inline uint32_t float_class_bits(uint32_t a) {
    bool negative = a & FP32_SIGN_BIT;
    uint32_t exponent = a & FP32_EXPONENT;
    uint32_t magnitude = a & FP32_MAGNITUDE;
    if (fp32_is_nan(a)) return fp32_is_signalling_nan(a) ? CLASS_SIGNALLING_NAN : CLASS_QUIET_NAN;
    if (magnitude == FP32_INFINITY) return negative ? CLASS_NEGATIVE_INFINITY : CLASS_POSITIVE_INFINITY;
    if (magnitude == 0) return negative ? CLASS_NEGATIVE_ZERO : CLASS_POSITIVE_ZERO;
    if (exponent == 0) return negative ? CLASS_NEGATIVE_SUBNORMAL : CLASS_POSITIVE_SUBNORMAL;
    return negative ? CLASS_NEGATIVE_NORMAL : CLASS_POSITIVE_NORMAL;
}
HANDLER_INLINE uint32_t float_class(rv_state *rv, const exec_record *ir) { return float_class_bits(rv->F[ir->rs1]); }

// ---- accesses ----

struct access_flw : single_access<WORD_ALIGN_MASK, false> {
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        rv->F[ir->rd] = load_lw(rv, addr);
    }
};

struct access_fsw : single_access<WORD_ALIGN_MASK, true> {
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        store_sw(rv, addr, rv->F[ir->rs2]);
    }
};

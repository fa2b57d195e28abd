// The integer operations of the base set, shared by the handlers and by
// constant propagation so that a folded result and an executed one can never
// differ.
#pragma once

#include <cstdint>

#include "insn.h"

using alu_operation = uint32_t (*)(uint32_t, uint32_t);
using branch_condition = bool (*)(uint32_t, uint32_t);

inline uint32_t alu_add(uint32_t a, uint32_t b) { return a + b; }
inline uint32_t alu_sub(uint32_t a, uint32_t b) { return a - b; }
inline uint32_t alu_sll(uint32_t a, uint32_t b) { return a << (b & 31); }
inline uint32_t alu_slt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a) < static_cast<int32_t>(b); }
inline uint32_t alu_sltu(uint32_t a, uint32_t b) { return a < b; }
inline uint32_t alu_xor(uint32_t a, uint32_t b) { return a ^ b; }
inline uint32_t alu_srl(uint32_t a, uint32_t b) { return a >> (b & 31); }
inline uint32_t alu_sra(uint32_t a, uint32_t b) { return static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31)); }
inline uint32_t alu_or(uint32_t a, uint32_t b) { return a | b; }
inline uint32_t alu_and(uint32_t a, uint32_t b) { return a & b; }
// lui: the immediate is the result.
inline uint32_t alu_constant(uint32_t, uint32_t imm) { return imm; }

// The result of a shift-immediate kind (slli, srli, srai): all three shifts
// are computed and one is selected by masks, so that no jump depends on the
// kind.
inline uint32_t alu_shift_imm(uint16_t opcode, uint32_t a, uint32_t b) {
    const uint32_t arithmetic = 0u - static_cast<uint32_t>(opcode == INSN_SRAI);
    const uint32_t left = 0u - static_cast<uint32_t>(opcode == INSN_SLLI);
    const uint32_t right = alu_srl(a, b) ^ ((alu_sra(a, b) ^ alu_srl(a, b)) & arithmetic);
    return right ^ ((alu_sll(a, b) ^ right) & left);
}

inline bool branch_eq(uint32_t a, uint32_t b) { return a == b; }
inline bool branch_ne(uint32_t a, uint32_t b) { return a != b; }
inline bool branch_lt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a) < static_cast<int32_t>(b); }
inline bool branch_ge(uint32_t a, uint32_t b) { return static_cast<int32_t>(a) >= static_cast<int32_t>(b); }
inline bool branch_ltu(uint32_t a, uint32_t b) { return a < b; }
inline bool branch_geu(uint32_t a, uint32_t b) { return a >= b; }

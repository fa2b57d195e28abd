// An encoder of the RV32 instructions the tests build by hand, with the
// assembler's operand order (checked word by word against the GNU assembler
// in fuse_test.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "riscv.h"

namespace rvasm {

// The integer registers by their ABI names.
#define RVASM_REGISTER(e, name) e,
// The enum is unscoped, so a register converts by itself to the uint32_t operands below.
// Enumerators count up from 0, so the order of RV_INT_REGISTERS is what gives each name its
// encoding.
enum reg : uint8_t { RV_INT_REGISTERS(RVASM_REGISTER) };
#undef RVASM_REGISTER

// Major opcodes, bits 6..0.
constexpr uint32_t OP_LUI = 0x37, OP_AUIPC = 0x17, OP_JAL = 0x6F, OP_JALR = 0x67, OP_BRANCH = 0x63,
                   OP_LOAD = 0x03, OP_STORE = 0x23, OP_IMM = 0x13, OP_IMM_32 = 0x1B, OP_REG = 0x33,
                   OP_MISC_MEM = 0x0F, OP_SYSTEM = 0x73, OP_AMO = 0x2F, OP_FMADD = 0x43, OP_FP = 0x53;

// The instruction formats, from raw fields: tests of the decoder build words
// the assembler would not write with them.
constexpr uint32_t r_type(uint32_t f7, uint32_t rs2, uint32_t rs1, uint32_t f3, uint32_t rd, uint32_t op) {
    // The fields are not masked, so a value wider than its field runs into the neighbouring one.
    // For sub x3, x1, x2: 0x20 << 25 | 2 << 20 | 1 << 15 | 0 << 12 | 3 << 7 | 0x33 gives
    // 0x402081B3.
    return f7 << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
constexpr uint32_t i_type(int32_t imm, uint32_t rs1, uint32_t f3, uint32_t rd, uint32_t op) {
    // The mask stops the sign bits of a negative immediate from leaving its field: -1 becomes
    // 0xFFF. It also cuts an immediate outside -2048..2047 without a word, so 4096 is encoded as
    // 0.
    return (uint32_t(imm) & 0xFFF) << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
constexpr uint32_t s_type(int32_t imm, uint32_t rs2, uint32_t rs1, uint32_t f3, uint32_t op) {
    const uint32_t u = uint32_t(imm);
    // A store has no rd, so immediate bits 4..0 take that place and bits 11..5 go on top; rs1 and
    // rs2 stay where r_type has them. An immediate of -4 splits into 0x7F and 0x1C.
    return (u >> 5 & 0x7F) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | (u & 0x1F) << 7 | op;
}
constexpr uint32_t b_type(int32_t offset, uint32_t rs2, uint32_t rs1, uint32_t f3) {
    const uint32_t u = uint32_t(offset);
    // The offset is in bytes and its bit 0 is not encoded, so an odd offset loses it; the reach is
    // -4096..4094. Bit 11 goes into bit 7 of the word. An offset of -8 gives 1, 0x3F, 0xC and 1
    // for the four pieces, which makes beq x0, x0, -8 the word 0xFE000CE3.
    return (u >> 12 & 1) << 31 | (u >> 5 & 0x3F) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | (u >> 1 & 0xF) << 8 |
           (u >> 11 & 1) << 7 | OP_BRANCH;
}

// Upper immediates take the 20-bit field, as the assembler's operand.
constexpr uint32_t lui(uint32_t rd, uint32_t imm20) { return imm20 << 12 | rd << 7 | OP_LUI; }
// The shift pushes bits above the twentieth out of the word: 0x100001 encodes the same as 1.
constexpr uint32_t auipc(uint32_t rd, uint32_t imm20) { return imm20 << 12 | rd << 7 | OP_AUIPC; }
constexpr uint32_t jal(uint32_t rd, int32_t offset) {
    const uint32_t u = uint32_t(offset);
    // The pieces go in the order 20, 10..1, 11, 19..12, and bit 0 is dropped. An offset of 2048
    // has just bit 11 set and lands in bit 20, so jal x0, 2048 is 0x0010006F.
    return (u >> 20 & 1) << 31 | (u >> 1 & 0x3FF) << 21 | (u >> 11 & 1) << 20 | (u >> 12 & 0xFF) << 12 | rd << 7 |
           OP_JAL;
}
// The immediate comes before rs1 here, unlike in addi; swapped arguments still compile, as the
// types convert.
constexpr uint32_t jalr(uint32_t rd, int32_t imm, uint32_t rs1) { return i_type(imm, rs1, 0, rd, OP_JALR); }

// b_type takes rs2 first, so these helpers turn the assembler's order round. For blt, bge and
// their unsigned forms a slip there would reverse the comparison.
constexpr uint32_t beq(uint32_t rs1, uint32_t rs2, int32_t off) { return b_type(off, rs2, rs1, 0); }
constexpr uint32_t bne(uint32_t rs1, uint32_t rs2, int32_t off) { return b_type(off, rs2, rs1, 1); }
constexpr uint32_t blt(uint32_t rs1, uint32_t rs2, int32_t off) { return b_type(off, rs2, rs1, 4); }
constexpr uint32_t bge(uint32_t rs1, uint32_t rs2, int32_t off) { return b_type(off, rs2, rs1, 5); }
constexpr uint32_t bltu(uint32_t rs1, uint32_t rs2, int32_t off) { return b_type(off, rs2, rs1, 6); }
constexpr uint32_t bgeu(uint32_t rs1, uint32_t rs2, int32_t off) { return b_type(off, rs2, rs1, 7); }

// Loads and stores in the assembler's operand order: lw rd, imm(rs1); sw rs2, imm(rs1).
constexpr uint32_t lb(uint32_t rd, int32_t imm, uint32_t rs1) { return i_type(imm, rs1, 0, rd, OP_LOAD); }
constexpr uint32_t lw(uint32_t rd, int32_t imm, uint32_t rs1) { return i_type(imm, rs1, 2, rd, OP_LOAD); }
// Adding 4 to the f3 of lb or lh selects the zero-extending load: 0 becomes 4 here, and 1 becomes
// 5 in lhu.
constexpr uint32_t lbu(uint32_t rd, int32_t imm, uint32_t rs1) { return i_type(imm, rs1, 4, rd, OP_LOAD); }
constexpr uint32_t lh(uint32_t rd, int32_t imm, uint32_t rs1) { return i_type(imm, rs1, 1, rd, OP_LOAD); }
constexpr uint32_t lhu(uint32_t rd, int32_t imm, uint32_t rs1) { return i_type(imm, rs1, 5, rd, OP_LOAD); }
constexpr uint32_t sh(uint32_t rs2, int32_t imm, uint32_t rs1) { return s_type(imm, rs2, rs1, 1, OP_STORE); }
// Same layout and f3 as lw; the opcode alone makes rd the number of an F register. The base rs1
// remains an integer register.
constexpr uint32_t flw(uint32_t rd, int32_t imm, uint32_t rs1) { return i_type(imm, rs1, 2, rd, 0x07); }
constexpr uint32_t fsw(uint32_t rs2, int32_t imm, uint32_t rs1) { return s_type(imm, rs2, rs1, 2, 0x27); }
constexpr uint32_t sb(uint32_t rs2, int32_t imm, uint32_t rs1) { return s_type(imm, rs2, rs1, 0, OP_STORE); }
constexpr uint32_t sw(uint32_t rs2, int32_t imm, uint32_t rs1) { return s_type(imm, rs2, rs1, 2, OP_STORE); }

constexpr uint32_t addi(uint32_t rd, uint32_t rs1, int32_t imm) { return i_type(imm, rs1, 0, rd, OP_IMM); }
constexpr uint32_t slti(uint32_t rd, uint32_t rs1, int32_t imm) { return i_type(imm, rs1, 2, rd, OP_IMM); }
// The processor sign-extends the immediate before it compares unsigned, so an imm of -1 stands for
// 0xFFFFFFFF.
constexpr uint32_t sltiu(uint32_t rd, uint32_t rs1, int32_t imm) { return i_type(imm, rs1, 3, rd, OP_IMM); }
constexpr uint32_t xori(uint32_t rd, uint32_t rs1, int32_t imm) { return i_type(imm, rs1, 4, rd, OP_IMM); }
constexpr uint32_t ori(uint32_t rd, uint32_t rs1, int32_t imm) { return i_type(imm, rs1, 6, rd, OP_IMM); }
constexpr uint32_t andi(uint32_t rd, uint32_t rs1, int32_t imm) { return i_type(imm, rs1, 7, rd, OP_IMM); }
// The shift amount must be 0..31. From 32 on, it reaches the upper immediate bits that tell the
// shift instructions apart.
constexpr uint32_t slli(uint32_t rd, uint32_t rs1, uint32_t sh) { return i_type(int32_t(sh), rs1, 1, rd, OP_IMM); }
constexpr uint32_t srli(uint32_t rd, uint32_t rs1, uint32_t sh) { return i_type(int32_t(sh), rs1, 5, rd, OP_IMM); }
constexpr uint32_t srai(uint32_t rd, uint32_t rs1, uint32_t sh) {
    // Bit 10 of the immediate becomes bit 30 of the word, the one difference from srli, which
    // shares f3 5.
    return i_type(int32_t(0x400 | sh), rs1, 5, rd, OP_IMM);
}

constexpr uint32_t add(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0, rs2, rs1, 0, rd, OP_REG); }
// 0x20 in f7 sets bit 30, which separates sub from add, and sra from srl below.
constexpr uint32_t sub(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0x20, rs2, rs1, 0, rd, OP_REG); }
constexpr uint32_t sll(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0, rs2, rs1, 1, rd, OP_REG); }
constexpr uint32_t slt(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0, rs2, rs1, 2, rd, OP_REG); }
constexpr uint32_t sltu(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0, rs2, rs1, 3, rd, OP_REG); }
// The underscore is needed because xor, or and and are operator tokens in C++ and cannot name
// functions.
constexpr uint32_t xor_(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0, rs2, rs1, 4, rd, OP_REG); }
constexpr uint32_t srl(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0, rs2, rs1, 5, rd, OP_REG); }
constexpr uint32_t sra(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0x20, rs2, rs1, 5, rd, OP_REG); }
constexpr uint32_t or_(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0, rs2, rs1, 6, rd, OP_REG); }
constexpr uint32_t and_(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(0, rs2, rs1, 7, rd, OP_REG); }
// An f7 of 1 moves to the multiply and divide group, where f3 counts through its eight operations
// afresh.
constexpr uint32_t mul(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(1, rs2, rs1, 0, rd, OP_REG); }
constexpr uint32_t mulh(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(1, rs2, rs1, 1, rd, OP_REG); }
constexpr uint32_t mulhsu(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(1, rs2, rs1, 2, rd, OP_REG); }
constexpr uint32_t mulhu(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(1, rs2, rs1, 3, rd, OP_REG); }
constexpr uint32_t div(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(1, rs2, rs1, 4, rd, OP_REG); }
constexpr uint32_t divu(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(1, rs2, rs1, 5, rd, OP_REG); }
constexpr uint32_t rem(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(1, rs2, rs1, 6, rd, OP_REG); }
constexpr uint32_t remu(uint32_t rd, uint32_t rs1, uint32_t rs2) { return r_type(1, rs2, rs1, 7, rd, OP_REG); }

// F arithmetic on F registers given by number, in rounding mode rm (7: dynamic).
constexpr uint32_t fadd_s(uint32_t rd, uint32_t rs1, uint32_t rs2, uint32_t rm) { return r_type(0x00, rs2, rs1, rm, rd, OP_FP); }
constexpr uint32_t fmul_s(uint32_t rd, uint32_t rs1, uint32_t rs2, uint32_t rm) { return r_type(0x08, rs2, rs1, rm, rd, OP_FP); }
constexpr uint32_t fdiv_s(uint32_t rd, uint32_t rs1, uint32_t rs2, uint32_t rm) { return r_type(0x0C, rs2, rs1, rm, rd, OP_FP); }
// With one source operand, the rs2 field is part of the instruction's encoding and must be 0.
constexpr uint32_t fsqrt_s(uint32_t rd, uint32_t rs1, uint32_t rm) { return r_type(0x2C, 0, rs1, rm, rd, OP_FP); }
constexpr uint32_t fmadd_s(uint32_t rd, uint32_t rs1, uint32_t rs2, uint32_t rs3, uint32_t rm) {
    // The third source takes bits 31..27, the upper part of f7; bits 26..25 stay 0 for single
    // precision.
    return rs3 << 27 | rs2 << 20 | rs1 << 15 | rm << 12 | rd << 7 | OP_FMADD;
}
constexpr uint32_t fsub_s(uint32_t rd, uint32_t rs1, uint32_t rs2, uint32_t rm) { return r_type(0x04, rs2, rs1, rm, rd, OP_FP); }
// Sign injection: f3 0 plain, 1 negated, 2 xored; compares: f3 2 feq, 1 flt, 0 fle.
constexpr uint32_t fsgnj_s(uint32_t rd, uint32_t rs1, uint32_t rs2, uint32_t f3) { return r_type(0x10, rs2, rs1, f3, rd, OP_FP); }
constexpr uint32_t fcmp_s(uint32_t rd, uint32_t rs1, uint32_t rs2, uint32_t f3) { return r_type(0x50, rs2, rs1, f3, rd, OP_FP); }
// The bits move unchanged from integer register rs1 to F register rd; nothing is rounded, so the
// rm field is a fixed 0.
constexpr uint32_t fmv_w_x(uint32_t rd, uint32_t rs1) { return r_type(0x78, 0, rs1, 0, rd, OP_FP); }
// The 0 in the rs2 field selects a signed 32-bit integer; the same goes for fcvt_w_s.
constexpr uint32_t fcvt_s_w(uint32_t rd, uint32_t rs1, uint32_t rm) { return r_type(0x68, 0, rs1, rm, rd, OP_FP); }
constexpr uint32_t fcvt_w_s(uint32_t rd, uint32_t rs1, uint32_t rm) { return r_type(0x60, 0, rs1, rm, rd, OP_FP); }
constexpr uint32_t fmv_x_w(uint32_t rd, uint32_t rs1) { return r_type(0x70, 0, rs1, 0, rd, OP_FP); }
constexpr uint32_t fence_i() { return 0x100F; }
constexpr uint32_t ecall() { return OP_SYSTEM; }
constexpr uint32_t ebreak() { return 1u << 20 | OP_SYSTEM; }
// The CSR number fills the whole 12-bit immediate field and is not masked. With rs1 x0 the
// instruction reads the CSR without writing it.
constexpr uint32_t csrrs(uint32_t rd, uint32_t csr, uint32_t rs1) { return csr << 20 | rs1 << 15 | 2 << 12 | rd << 7 | OP_SYSTEM; }
constexpr uint32_t csrrw(uint32_t rd, uint32_t csr, uint32_t rs1) { return csr << 20 | rs1 << 15 | 1 << 12 | rd << 7 | OP_SYSTEM; }
// In the atomics the two low bits of f7 are the acquire and release flags. 0x08 is operation 2
// with both clear, and the 0x0C of sc_w is operation 3.
constexpr uint32_t lr_w(uint32_t rd, uint32_t rs1) { return r_type(0x08, 0, rs1, 2, rd, OP_AMO); }
// sc.w rd, rs2, (rs1)
constexpr uint32_t sc_w(uint32_t rd, uint32_t rs2, uint32_t rs1) { return r_type(0x0C, rs2, rs1, 2, rd, OP_AMO); }
constexpr uint32_t amoadd_w(uint32_t rd, uint32_t rs2, uint32_t rs1) { return r_type(0x00, rs2, rs1, 2, rd, OP_AMO); }

// li rd, value as the assembler expands it for any 32-bit value: lui, then
// addi of the sign-extended low 12 bits (rd must not be x0).
inline std::vector<uint32_t> li(uint32_t rd, uint32_t value) {
    // The left shift drops the upper 20 bits, and the signed right shift copies bit 11 downwards:
    // 0x12345FFF gives -1.
    const int32_t low = int32_t(value << 20) >> 20;
    // Taking the signed low part off first makes up for what addi will subtract: 0x12345FFF gives
    // lui 0x12346, then addi -1. The subtraction may wrap, as 0xFFFFFFFF gives lui 0, then addi
    // -1. Two words come out even for a small value, so the length can be counted on.
    return {lui(rd, ((value - uint32_t(low)) >> 12) & 0xFFFFF), addi(rd, rd, low)};
}

// The words of several instruction lists, one after the other.
inline std::vector<uint32_t> program(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> words;
    // Words are copied as they are. Branch and jump offsets are not adjusted, so an offset that
    // crosses into another part must count that part's words at 4 bytes apiece.
    for (const auto &part : parts) words.insert(words.end(), part.begin(), part.end());
    return words;
}

}  // namespace rvasm

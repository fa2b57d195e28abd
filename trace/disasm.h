// Disassembly of decoded records in the GNU assembler's syntax, as
// `objdump -d -M no-aliases` prints it: ABI register names, CSR names,
// branch and jump targets as absolute hexadecimal addresses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "insn.h"

// Mnemonic and operand format of one kind; a null mnemonic marks a kind the
// decoder never produces (the hole, the fused kinds).
struct disasm_row {
    const char *mnemonic;
    // Operand letters, copied through where they are not letters:
    //   d s t   rd, rs1, rs2 as integer registers;  D S T R   rd, rs1, rs2, rs3 as F registers
    //   i       imm in decimal;  u  imm >> 12 in hex;  h  shift amount (imm & 31) in hex
    //   o       imm(rs1), the address operand of loads, stores and jalr
    //   a       (rs1), the address operand of the atomics;  b  pc + imm, the branch or jump target
    //   c       the CSR (imm & 0xFFF) by name;  z  rs1 as the 5-bit CSR immediate
    //   v       the second register of sfence.vma (imm & 31)
    //   m       ",<rounding mode>" unless the mode is dynamic
    const char *operands;
};

extern const std::array<disasm_row, INSN_KIND_COUNT> disasm_table;

// Writes "mnemonic operands" of record ir at guest address pc into out
// (always terminated); returns the length written.
size_t disasm_record(const ir_record *ir, uint32_t pc, char *out, size_t size);
// The CSR's name as the GNU tools print it, or null for a number they show in hex.
const char *disasm_csr_name(uint32_t number);

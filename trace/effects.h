// What one traced instruction wrote, as its trace line shows it after the
// disassembly: " ;" and then "key=value" words in hexadecimal, the
// destination register first (by its ABI name, integer or float), then a
// store's "mem[<address>]" (two, four or eight digits: the bytes stored),
// then a CSR the instruction wrote (by its name; "fcsr" for the floating-point
// CSRs, whose bits fcsr holds), then "fcsr" when a float operation changed
// its flags. An instruction that wrote nothing, or trapped, adds nothing.
#pragma once

#include <cstdint>
#include <string>

#include "insn.h"
#include "riscv.h"

// The state an instruction's writes are told from, taken before it runs.
struct effects_before {
    uint32_t address;  // where a store writes
    uint32_t value;    // what a store of a register writes
    uint32_t fcsr;
};

effects_before effects_prepare(const rv_state *rv, const ir_record *ir);
// Appends the writes of ir, which has just run without a trap, to line.
void effects_append(std::string *line, rv_state *rv, const ir_record *ir, const effects_before &before);

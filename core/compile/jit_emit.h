// Code generation of the compiling tier: the x86-64 code of one placed block.
#pragma once

#include <asmjit/x86.h>

#include "riscv.h"

// Where the compiled code lives: a handler in the range is a compiled block.
struct jit_code_range {
    uintptr_t begin;
    size_t size;
};

// Emits block b as an insn_handler entered at its first record: the records
// it compiles, and at the first one it does not, the hand-over to that
// record's handler. False when it compiles not even the first record.
bool jit_emit_block(asmjit::x86::Assembler &a, const rv_state *rv, const block *b, jit_code_range cache);

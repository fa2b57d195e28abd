// Code generation of the compiling tier: the x86-64 code of placed blocks.
#pragma once

#include <asmjit/x86.h>

#include <array>
#include <vector>

#include "riscv.h"

struct exec_record;

// Where the compiled code lives: a handler in the range is a compiled block.
struct jit_code_range {
    uintptr_t begin;
    size_t size;
    bool contains(const void *code) const { return uintptr_t(code) - begin < size; }
};

// The guest registers that the code of blocks compiled together holds in
// host registers, one per host register, and the number by which compiled
// code tells such sets apart: code goes on into another block's code
// directly only where both hold the same set.
inline constexpr size_t JIT_HELD_REGISTERS = 10;
struct jit_held {
    std::array<uint8_t, JIT_HELD_REGISTERS> guest;
    uint32_t id;
};

// A block among those compiled together: where its code begins (its
// handler) and where code compiled with it goes on into it.
struct jit_region_block {
    const block *b;
    asmjit::Label entry;
    asmjit::Label inner;
};

// Blocks compiled together: their labels, the registers their code holds,
// and the ways out and constants it shares.
struct jit_region {
    std::vector<jit_region_block> blocks;
    jit_held held;
    asmjit::Label leave, handoff, switch_to, controls, cache_bounds;
};

// The registers the records of blocks name most, in the host registers
// where the common set (a0-a5, sp, s0, ra, s1) has them wherever it can.
std::array<uint8_t, JIT_HELD_REGISTERS> jit_held_registers(const std::vector<block *> &blocks);

// The id of the set that a compiled block's code (at its handler) holds.
uint32_t jit_held_id(const void *compiled);

// Emits a region: the code of each block (the records it compiles, and at
// the first one it does not, the hand-over to that record's handler; its
// links into the region's blocks jump straight into their code), then out
// of its way each block's entry, an insn_handler entered at its first
// record, the ways out and the constants the code shares. For each block,
// whether it compiles its first record (else its entry hands over at once,
// and is not to be used).
std::vector<bool> jit_emit_region(asmjit::x86::Assembler &a, const rv_state *rv, jit_code_range cache,
                                  const jit_region &region);

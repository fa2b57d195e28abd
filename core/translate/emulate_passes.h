// Translation passes over a freshly translated block: constant propagation
// and fusion.
#pragma once

#include <array>
#include <cstdint>

#include "insn.h"
#include "riscv.h"

// What constant propagation knows at one point of a block: register i holds
// known_value[i] where known[i] is set.
struct known_regs {
    bool known[32];
    int32_t known_value[32];
};

// Constant-propagation rule of each kind 0..97; the remaining slots are null
// (fused kinds arise only after the pass has run).
extern const std::array<propagation_handler, PROPAGATION_TABLE_SIZE> propagation_table;

// Rewrites records whose integer sources are known within the block into
// lui records, and decided branches into jal records.
void propagate_constants(rv_state *rv, block *b);
// The handler of a record of the carrier kind (a conditional branch or one of
// a few operations) that carries the operation of the given kind before it;
// null for the pairs that have none.
insn_handler carrying_handler(uint16_t operation, uint16_t carrier);
// The handler a record runs with: handler_table[opcode], except for a record
// that carries an operation and for a run of a few members, which have
// handlers of their own.
insn_handler record_handler(const ir_record *ir);
// Gives the record its kind and the handler that goes with it (record_handler):
// the one place where a record's kind changes.
void ir_set_kind(ir_record *ir, uint16_t kind);
// Whether an operation kind's second source is a register (else an immediate).
bool operation_has_register_source(uint16_t operation);
// Instructions a carried operation of the kind stands for: 2 for fuse8's
// 32-bit constant, else 1.
uint32_t carried_length(uint16_t operation);

// Replaces common pairs and runs of records by fused records.
void fuse_block(rv_state *rv, block *b);

// The tables generated from the kinds' rows, and the choice of the handler a
// record runs with.
#pragma once

#include "emulate_alu.h"
#include "insn.h"

// The handler of each kind, and for the kinds whose shape applies an alu or
// muldiv operation or a branch condition, that operation (else null): what
// constant propagation folds with. All three are generated from INSN_KINDS.
extern const insn_handler handler_table[INSN_KIND_COUNT];
extern const alu_operation kind_folds[INSN_KIND_COUNT];
extern const branch_condition kind_conditions[INSN_KIND_COUNT];

// The handler a record runs with: handler_table[opcode], except for a record
// that carries an operation and for a run of a few members, which have
// handlers of their own.
insn_handler record_handler(const ir_record *ir);
// Gives the record its kind and the handler that goes with it (record_handler):
// the one place where a record's kind changes.
void ir_set_kind(ir_record *ir, uint16_t kind);

// The tables generated from the kinds' rows, the rule of a record's members
// that follows from them, and the choice of the handler a record runs with.
#pragma once

#include "emulate_base.h"
#include "emulate_float.h"
#include "emulate_fused.h"
#include "emulate_mext.h"
#include "emulate_muldiv.h"
#include "emulate_system.h"

// The handler of each kind, and for the kinds whose shape applies an alu or
// muldiv operation or a branch condition, that operation (else null): what
// constant propagation folds with. All three are generated from INSN_KINDS.
extern const insn_handler handler_table[INSN_KIND_COUNT];
extern const alu_operation kind_folds[INSN_KIND_COUNT];
extern const branch_condition kind_conditions[INSN_KIND_COUNT];

template <typename Shape>
constexpr bool shape_has_members() {
    return requires { Shape::sized; };
}

#define MEMBERS_KIND(e, name, shape, ending, links, carry, prop) shape_has_members<shape>(),
#define MEMBERS_HOLE(e) false,
// The kinds whose records have members: those with a run's shape.
inline constexpr bool kind_has_members[INSN_KIND_COUNT] = {INSN_KINDS(MEMBERS_KIND, MEMBERS_HOLE)};
#undef MEMBERS_KIND
#undef MEMBERS_HOLE

// The members of a record, the one rule of every reader and writer of them:
// a record of a kind with members has imm_extra of them, any other none.
constexpr uint32_t kind_members(uint16_t kind, int32_t imm_extra) {
    return kind_has_members[kind] ? static_cast<uint32_t>(imm_extra) : 0;
}

// Slots a placed record takes with its members, before its links.
constexpr uint32_t exec_slots(const exec_record *r) { return exec_record_slots(kind_members(r->opcode, r->imm_extra)); }

// The links of a block's last record, in the slot after it and its members.
inline exec_links *exec_links_of(const exec_record *r) {
    return reinterpret_cast<exec_links *>(const_cast<exec_record *>(r) + exec_slots(r));
}

// The record after r in its block, null after the last.
inline const exec_record *exec_next(const exec_record *r) { return r->last ? nullptr : r + exec_slots(r); }

// The handler a record runs with: handler_table[opcode], except for a record
// that carries an operation and for a run of a few members, which have
// handlers of their own.
insn_handler record_handler(const ir_record *ir);
// Gives the record its kind and the handler that goes with it (record_handler):
// the one place where a record's kind changes.
void ir_set_kind(ir_record *ir, uint16_t kind);

// Shapes of the base integer kinds: each kind's operation followed by the
// ending its kind takes. The loads and stores are accesses (emulate_memory.h).
#pragma once

#include "emulate_align.h"
#include "emulate_alu.h"
#include "emulate_handler.h"

template <alu_operation op>
bool exec_register_op(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->X[ir->rd] = op(rv->X[ir->rs1], rv->X[ir->rs2]);
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

template <alu_operation op>
bool exec_immediate_op(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->X[ir->rd] = op(rv->X[ir->rs1], static_cast<uint32_t>(ir->imm));
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

// A conditional branch follows the link of its outcome, as fuse12 does; a
// side not linked yet goes back to the step loop, which links it.
template <branch_condition taken>
bool exec_branch(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    cycle++;
    // Each side ends in a jump of its own, which the host predicts apart.
    if (!branch_record_outcome(taken(rv->X[ir->rs1], rv->X[ir->rs2])))
        HANDLER_TAIL_CALL chain_follow_or_leave(rv, ending_links(ir)->fallthrough, cycle, pc + 4);
    const uint32_t target = pc + static_cast<uint32_t>(ir->imm);
    if (target & WORD_ALIGN_MASK) return raise_trap(rv, cycle, target, CAUSE_MISALIGNED_FETCH, pc);
    HANDLER_TAIL_CALL chain_follow_or_leave(rv, ending_links(ir)->taken, cycle, target);
}

// X[rd] = op(X[rs1], X[rs2]): the register kinds of the base set and of M.
// Each kind has a handler of its own: its dispatch jump is predicted apart
// from the others'.
template <alu_operation op>
struct register_op : handler_shape<exec_register_op<op>> {
    static constexpr alu_operation fold = op;
};

// X[rd] = op(X[rs1], imm).
template <alu_operation op>
struct immediate_op : handler_shape<exec_immediate_op<op>> {
    static constexpr alu_operation fold = op;
};

template <branch_condition taken>
struct branch_op : handler_shape<exec_branch<taken>> {
    static constexpr branch_condition condition = taken;
};

bool handle_nop(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_auipc(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_jal(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_jalr(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fence(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);

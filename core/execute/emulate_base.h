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

// The ending of every conditional branch, a plain, a carrying or a fused
// one: the outcome is recorded for the step loop's linking, then the link of
// the side taken is followed; a side not linked yet goes back to the step
// loop, which links it. A branch description gives
//   taken(rv, ir)       the outcome
//   branch_pc(pc)       the branch instruction's address, from the record's
//   target(ir, pc)      and the taken side's
template <typename Branch>
HANDLER_INLINE bool branch_ending(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    const uint32_t branch_pc = Branch::branch_pc(pc);
    // Each side ends in a jump of its own, which the host predicts apart.
    if (!branch_record_outcome(Branch::taken(rv, ir)))
        HANDLER_TAIL_CALL chain_follow_or_leave(rv, ending_links(ir)->fallthrough, cycle, branch_pc + 4);
    const uint32_t target = Branch::target(ir, pc);
    if (target & WORD_ALIGN_MASK) return raise_trap(rv, cycle, target, CAUSE_MISALIGNED_FETCH, branch_pc);
    HANDLER_TAIL_CALL chain_follow_or_leave(rv, ending_links(ir)->taken, cycle, target);
}

// A branch on two registers `before` instructions after the record's
// address (those the record carries); its target is pc + imm either way.
template <branch_condition condition, uint32_t before = 0>
struct register_branch {
    HANDLER_INLINE static bool taken(const rv_state *rv, const exec_record *ir) {
        return condition(rv->X[ir->rs1], rv->X[ir->rs2]);
    }
    HANDLER_INLINE static uint32_t branch_pc(uint32_t pc) { return pc + 4 * before; }
    HANDLER_INLINE static uint32_t target(const exec_record *ir, uint32_t pc) { return pc + static_cast<uint32_t>(ir->imm); }
};

template <branch_condition taken>
bool exec_branch(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL branch_ending<register_branch<taken>>(rv, ir, cycle + 1, pc);
}

// X[rd] = op(X[rs1], X[rs2]): the register kinds of the base set and of M.
// Each kind has a handler of its own: its dispatch jump is predicted apart
// from the others'.
template <alu_operation op>
struct register_op : handler_shape<exec_register_op<op>> {
    static constexpr alu_operation fold = op;
    static constexpr bool immediate = false;
};

// X[rd] = op(X[rs1], imm).
template <alu_operation op>
struct immediate_op : handler_shape<exec_immediate_op<op>> {
    static constexpr alu_operation fold = op;
    static constexpr bool immediate = true;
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

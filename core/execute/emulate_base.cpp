// Handlers of the base integer kinds: each kind's semantics followed by the
// ending its kind takes.
#include "emulate_align.h"
#include "emulate_alu.h"
#include "emulate_handler.h"
#include "emulate_step.h"

namespace {

using load_operation = uint32_t (*)(rv_state *, uint32_t);
using store_operation = void (*)(rv_state *, uint32_t, uint32_t);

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

// A load into x0 still reads; the value is dropped by rewriting X[0].
template <load_operation load, uint32_t align_mask, bool ram_only = true>
bool exec_load(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    const uint32_t addr = rv->X[ir->rs1] + static_cast<uint32_t>(ir->imm);
    if (access_misaligned(rv, addr, align_mask)) return raise_trap(rv, cycle + 1, pc, CAUSE_MISALIGNED_LOAD, addr);
    if constexpr (ram_only) {
        if (leaves_ram(rv, addr, align_mask + 1, false)) [[unlikely]]
            HANDLER_TAIL_CALL run_outside_ram<exec_load<load, align_mask, false>>(rv, ir, cycle, pc);
    }
    rv->X[ir->rd] = load(rv, addr);
    rv->X[0] = 0;
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

template <store_operation store, uint32_t align_mask, bool ram_only = true>
bool exec_store(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    const uint32_t addr = rv->X[ir->rs1] + static_cast<uint32_t>(ir->imm);
    if (access_misaligned(rv, addr, align_mask)) return raise_trap(rv, cycle + 1, pc, CAUSE_MISALIGNED_STORE, addr);
    if constexpr (ram_only) {
        if (leaves_ram(rv, addr, align_mask + 1, true)) [[unlikely]]
            HANDLER_TAIL_CALL run_outside_ram<exec_store<store, align_mask, false>>(rv, ir, cycle, pc);
    }
    store(rv, addr, rv->X[ir->rs2]);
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

// A jalr target missing from the record's target cache: the block map, and
// on a hit the cache slot is filled; a target not yet translated goes back to
// the step loop. Out of line, so that the cache hit needs no stack frame.
[[gnu::noinline]] bool jalr_through_map(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t target) {
    if (const block *b = find_block(&rv->block_map, target)) {
        jump_cache *cache = ending_links(ir)->jump_cache;
        const uint32_t slot = (target >> 2) & (JUMP_CACHE_SLOTS - 1);
        cache->tag[slot] = target;
        cache->target[slot] = b->first_exec;
        HANDLER_TAIL_CALL chain_enter(rv, b->first_exec, cycle, target);
    }
    return chain_leave(rv, cycle, target);
}

}  // namespace

bool handle_nop(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->X[0] = 0;
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

bool handle_lui(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->X[ir->rd] = static_cast<uint32_t>(ir->imm);
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

bool handle_auipc(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->X[ir->rd] = pc + static_cast<uint32_t>(ir->imm);
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

bool handle_jal(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    cycle++;
    const uint32_t target = pc + static_cast<uint32_t>(ir->imm);
    if (ir->rd) rv->X[ir->rd] = pc + 4;
    if (target & WORD_ALIGN_MASK) return raise_trap(rv, cycle, target, CAUSE_MISALIGNED_FETCH, pc);
    HANDLER_TAIL_CALL chain_follow_or_leave(rv, ending_links(ir)->taken, cycle, target);
}

// The target cache first, then the block map. prev_pc stays: the step loop
// never links jalr.
bool handle_jalr(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    cycle++;
    const uint32_t target = (rv->X[ir->rs1] + static_cast<uint32_t>(ir->imm)) & ~1u;
    if (ir->rd) rv->X[ir->rd] = pc + 4;
    if (target & WORD_ALIGN_MASK) return raise_trap(rv, cycle, target, CAUSE_MISALIGNED_FETCH, pc);
    const jump_cache *cache = ending_links(ir)->jump_cache;
    const uint32_t slot = (target >> 2) & (JUMP_CACHE_SLOTS - 1);
    if (cache->tag[slot] == target && cache->target[slot])
        HANDLER_TAIL_CALL chain_enter(rv, cache->target[slot], cycle, target);
    HANDLER_TAIL_CALL jalr_through_map(rv, ir, cycle, target);
}

bool handle_beq(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_branch<branch_eq>(rv, ir, cycle, pc);
}
bool handle_bne(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_branch<branch_ne>(rv, ir, cycle, pc);
}
bool handle_blt(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_branch<branch_lt>(rv, ir, cycle, pc);
}
bool handle_bge(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_branch<branch_ge>(rv, ir, cycle, pc);
}
bool handle_bltu(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_branch<branch_ltu>(rv, ir, cycle, pc);
}
bool handle_bgeu(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_branch<branch_geu>(rv, ir, cycle, pc);
}

bool handle_lb(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_load<load_lb, BYTE_ALIGN_MASK>(rv, ir, cycle, pc);
}
bool handle_lh(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_load<load_lh, HALF_ALIGN_MASK>(rv, ir, cycle, pc);
}
bool handle_lw(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_load<load_lw, WORD_ALIGN_MASK>(rv, ir, cycle, pc);
}
bool handle_lbu(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_load<load_lbu, BYTE_ALIGN_MASK>(rv, ir, cycle, pc);
}
bool handle_lhu(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_load<load_lhu, HALF_ALIGN_MASK>(rv, ir, cycle, pc);
}

bool handle_sb(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_store<store_sb, BYTE_ALIGN_MASK>(rv, ir, cycle, pc);
}
bool handle_sh(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_store<store_sh, HALF_ALIGN_MASK>(rv, ir, cycle, pc);
}
bool handle_sw(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_store<store_sw, WORD_ALIGN_MASK>(rv, ir, cycle, pc);
}

bool handle_addi(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_immediate_op<alu_add>(rv, ir, cycle, pc);
}
bool handle_slti(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_immediate_op<alu_slt>(rv, ir, cycle, pc);
}
bool handle_sltiu(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_immediate_op<alu_sltu>(rv, ir, cycle, pc);
}
bool handle_xori(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_immediate_op<alu_xor>(rv, ir, cycle, pc);
}
bool handle_ori(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_immediate_op<alu_or>(rv, ir, cycle, pc);
}
bool handle_andi(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_immediate_op<alu_and>(rv, ir, cycle, pc);
}

// Each shift kind has a handler of its own: its dispatch jump is predicted
// apart from the others'.
bool handle_slli(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_immediate_op<alu_sll>(rv, ir, cycle, pc);
}
bool handle_srli(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_immediate_op<alu_srl>(rv, ir, cycle, pc);
}
bool handle_srai(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_immediate_op<alu_sra>(rv, ir, cycle, pc);
}

bool handle_add(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_add>(rv, ir, cycle, pc);
}
bool handle_sub(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_sub>(rv, ir, cycle, pc);
}
bool handle_sll(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_sll>(rv, ir, cycle, pc);
}
bool handle_slt(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_slt>(rv, ir, cycle, pc);
}
bool handle_sltu(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_sltu>(rv, ir, cycle, pc);
}
bool handle_xor(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_xor>(rv, ir, cycle, pc);
}
bool handle_srl(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_srl>(rv, ir, cycle, pc);
}
bool handle_sra(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_sra>(rv, ir, cycle, pc);
}
bool handle_or(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_or>(rv, ir, cycle, pc);
}
bool handle_and(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_register_op<alu_and>(rv, ir, cycle, pc);
}

// No effect on memory or translations; the chain ends here.
bool handle_fence(rv_state *rv, const exec_record *, uint64_t cycle, uint32_t pc) {
    return chain_leave(rv, cycle + 1, pc + 4);
}

// The base integer kinds with handlers of their own: nop, auipc, the jumps
// and fence.
#include "emulate_base.h"
#include "emulate_step.h"

namespace {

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

// No effect on memory or translations; the chain ends here.
bool handle_fence(rv_state *rv, const exec_record *, uint64_t cycle, uint32_t pc) {
    return chain_leave(rv, cycle + 1, pc + 4);
}

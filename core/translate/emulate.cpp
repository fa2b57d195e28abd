// The step loop: runs one slice of cycles block by block, linking each block
// to the one that ran after it, and single steps.
#include "check.h"
#include "emulate_handler.h"
#include "emulate_step.h"
#include "emulate_table.h"
#include "jit.h"
#include "log.h"

block *prev_block = nullptr;

namespace {

// A block of one record without the passes: the record and its links.
constexpr uint32_t ONE_RECORD_SLOTS = 2;

// Links the last record of the previously run block to block b, as its
// kind's link class says: a branch on the side it took, anything else that
// links on the taken side.
void link_prev_block(const block *b) {
    const exec_record *last = prev_block->last_exec;
    const insn_links links_class = insn_link_classes[last->opcode];
    if (links_class == LINKS_NONE) return;
    const bool taken = (links_class != LINKS_BRANCH && links_class != LINKS_PAIR_BRANCH) || prev_taken;
    exec_links *links = exec_links_of(last);
    exec_record **link = taken ? &links->taken : &links->fallthrough;
    if (*link) return;
    // A block can be left before its last record (wfi); only a successor at
    // the address the link stands for may be linked.
    const uint32_t successor = taken ? prev_block->taken_pc : prev_block->end_pc;
    if (b->start_pc == successor) *link = b->first_exec;
}

// Links once set stay: a block whose last record has both is done with, the
// common case of a loop's branch, tested without looking at its kind.
void chain_prev_block(const block *b) {
    if (!prev_block) return;
    const exec_links *links = exec_links_of(prev_block->last_exec);
    if (links->taken && links->fallthrough) return;
    link_prev_block(b);
}

// Handlers may have moved on into other blocks through links: the block
// entered last is the one at prev_pc.
void refresh_prev_block(rv_state *rv) {
    if (prev_block && prev_block->start_pc != prev_pc) prev_block = lookup_block(rv, prev_pc);
}

// FENCE.I asked for the translations to be discarded once its chain returned.
[[gnu::noinline]] void discard_translations(rv_state *rv) {
    clear_block_map(rv);
    rv->flush_requested = false;
    rv->counts.flushes++;
}

// The end of a run that reached code it cannot translate: one log line
// wherever it happened, a stepped run's included.
[[gnu::cold]] void halt_untranslatable(rv_state *rv) {
    LOG(LOG_FATAL, "Failed to allocate or translate block at PC=0x%08x", rv->PC);
    rv->halt = true;
}

// The step for a PC without a cached block: the map, else a new translation.
// Null after the fatal log line when the block cannot be translated, and
// without it at an address the debugger stops before: such a block is never
// translated, so no link or jalr target cache can lead into it.
[[gnu::noinline]] block *find_or_translate(rv_state *rv) {
    if (block *b = lookup_block(rv, rv->PC)) return b;
    if (rv->stop_before && rv->stop_before(rv, rv->PC)) return nullptr;
    make_room(rv);
    block *b = translate_block(rv);
    if (!b) halt_untranslatable(rv);
    return b;
}

}  // namespace

void rv_run_slice(rv_state *arg) {
    CHECK(arg);
    rv_run_cycles(arg, arg->attr->slice_cycles);
}

void rv_run_cycles(rv_state *rv, uint32_t budget) {
    const uint64_t target = rv->cycle_count + budget;
    slice_target = target;
    rv->idle = false;
    while (rv->cycle_count < target && !rv->halt && !rv->idle) {
        refresh_prev_block(rv);
        const uint32_t pc = rv->PC;
        // The common step: a hit in the block cache, one compare on the tag.
        const uint32_t i = block_cache_index(pc);
        block *b = rv->block_cache.block[i];
        if (rv->block_cache.tag[i] != pc || !b) {
            b = find_or_translate(rv);
            if (!b) return;
        }
        chain_prev_block(b);
        if (rv->attr->jit) jit_block_entered(rv, b);
        prev_pc = pc;
        const exec_record *first = b->first_exec;
        if (!first->handler(rv, first, rv->cycle_count, pc)) [[unlikely]] {
            // A trap: the block that trapped is not linked to what runs next.
            prev_block = nullptr;
            if (rv->flush_requested) discard_translations(rv);
            return;
        }
        prev_block = b;
        if (rv->flush_requested) [[unlikely]]
            discard_translations(rv);
    }
}

void rv_step(rv_state *rv) {
    CHECK(rv);
    if (rv->halt) return;
    block *b = decode_block(rv, 1);
    if (!b) return halt_untranslatable(rv);
    // A spent slice closes every link and cache the record could follow; a
    // jalr gets a target cache for this one run.
    exec_record step_records[ONE_RECORD_SLOTS];
    const exec_record *first = step_records;
    place_records(b, step_records);
    jump_cache step_cache;
    if (first->opcode == INSN_JALR) exec_links_of(first)->jump_cache = place_jump_cache(&step_cache);
    slice_target = rv->cycle_count;
    first->handler(rv, first, rv->cycle_count, rv->PC);
    slice_target = UINT64_MAX;
    release_block(rv, b);
    // The stepped record may have set prev_taken: no link is made from the
    // block the step loop ran before.
    prev_block = nullptr;
    if (rv->flush_requested) discard_translations(rv);
}

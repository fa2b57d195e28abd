// Block translation, the block map and cache in front of it, block chaining
// and the step loop that runs one slice of cycles.
#include "emulate.h"

#include <cstdlib>

#include "check.h"
#include "decode.h"
#include "log.h"
#include "pool.h"

block *prev_block = nullptr;
uint32_t prev_pc = 0;
bool prev_taken = false;
// Outside a slice nothing bounds a chain.
uint64_t slice_target = UINT64_MAX;

namespace {

// First areas of the three pools, in bytes.
constexpr uint32_t BLOCK_POOL_AREA = 0x7000;
constexpr uint32_t RECORD_POOL_AREA = 0xB000;
constexpr uint32_t GROUP_POOL_AREA = 0x30000;

constexpr uint32_t EMPTY_TAG = 0xFFFFFFFF;
constexpr uint32_t PAGE_MASK = ~0xFFFu;

void destroy_pools(rv_state *rv) {
    pool_destroy(rv->block_pool);
    pool_destroy(rv->record_pool);
    pool_destroy(rv->group_pool);
    rv->block_pool = rv->record_pool = rv->group_pool = nullptr;
}

void empty_block_cache(block_cache *cache) {
    for (uint32_t i = 0; i < BLOCK_CACHE_ENTRIES; i++) {
        cache->tag[i] = EMPTY_TAG;
        cache->block[i] = nullptr;
    }
}

uint32_t cache_index(uint32_t pc) { return (pc >> 2) & (BLOCK_CACHE_ENTRIES - 1); }

// A zeroed record from the record pool, cleared in place rather than by a
// call to memset: translation takes one for every instruction.
ir_record *new_record(rv_state *rv) {
    auto *r = static_cast<ir_record *>(pool_alloc(rv->record_pool));
    if (r) *r = ir_record{};
    return r;
}

// Most records own neither a group array nor a target cache: tested here
// rather than by a call for each.
void release_record(rv_state *rv, ir_record *r) {
    if (r->group) pool_release(rv->group_pool, r->group);
    if (r->jump_cache) free(r->jump_cache);
    pool_release(rv->record_pool, r);
}

// Returns a block and every record on its list to the pools.
void release_block(rv_state *rv, block *b) {
    for (ir_record *r = b->first_record; r;) {
        ir_record *next = r->next;
        release_record(rv, r);
        r = next;
    }
    pool_release(rv->block_pool, b);
}

// Blocks lie far apart in memory and releasing one is a walk along its list
// of records: while block i is released, start loading the block two slots on
// and the first record of the one after it, whose block was loaded a slot ago.
constexpr uint32_t PREFETCH_SLOTS = 2;
void prefetch_block_ahead(const block_map *map, uint32_t i) {
    if (i + PREFETCH_SLOTS >= map->capacity) return;
    if (const block *far = map->map[i + PREFETCH_SLOTS]) __builtin_prefetch(far);
    if (const block *near = map->map[i + 1]) __builtin_prefetch(near->first_record);
}

// Empties the map when it is 80 % full, so that probing always meets a null slot.
void clear_when_full(rv_state *rv) {
    const block_map *map = &rv->block_map;
    if (uint64_t(map->size) * 5 > uint64_t(map->capacity) * 4) {
        clear_block_map(rv);
        rv->counts.clearings++;
    }
}

// The target cache of a new jalr record: every slot empty.
jump_cache *new_jump_cache() {
    auto *jc = static_cast<jump_cache *>(calloc(1, sizeof(jump_cache)));
    if (jc)
        for (uint32_t &tag : jc->tag) tag = EMPTY_TAG;
    return jc;
}

// An illegal-instruction exception raised while translating, before any
// instruction of the block has run.
void trap_refused_word(rv_state *rv, uint32_t word) {
    rv->short_insn = (word & 3) != 3;
    trap_record_cause(rv, CAUSE_ILLEGAL_INSN, word);
    rv->io.trap_hook(rv);
}

// Fetches and decodes at most max_records records of block b, which holds its
// first record; false when not even that one could be translated.
bool translate_records(rv_state *rv, block *b, uint32_t max_records) {
    ir_record *current = b->first_record;
    ir_record *last = nullptr;
    uint32_t word = rv->io.fetch_insn(rv, b->end_pc);
    while (word != 0) {
        if (!decode_insn(current, word)) {
            trap_refused_word(rv, word);
            break;
        }
        current->handler = handler_table[current->opcode];
        current->pc = b->end_pc;
        b->insn_count++;
        // Every record stands for four bytes, as the handlers count: a word
        // whose low bits mark a 16-bit encoding was decoded as a 32-bit one.
        b->end_pc += 4;
        last = current;
        if (insn_is_block_ending(current->opcode)) {
            if (current->opcode == INSN_JALR && !(current->jump_cache = new_jump_cache())) return false;
            break;
        }
        if ((b->end_pc & PAGE_MASK) != (b->start_pc & PAGE_MASK)) {
            b->page_cross = true;
            break;
        }
        if (b->insn_count == max_records) break;
        current = new_record(rv);
        if (!current) return false;
        last->next = current;
        word = rv->io.fetch_insn(rv, b->end_pc);
    }
    if (!last) return false;
    // The spare or refused record after the last decoded one goes back.
    if (last != current) {
        last->next = nullptr;
        pool_release(rv->record_pool, current);
    }
    b->last_record = last;
    return true;
}

// Address at which the taken side of the block's last record continues: the
// branch or jump target, else the address after the block.
uint32_t taken_successor(const block *b) {
    const ir_record *last = b->last_record;
    if (b->page_cross) return b->end_pc;
    if (last->opcode == INSN_JAL || insn_is_conditional_branch(last->opcode)) return last->pc + last->imm;
    if (last->opcode == INSN_FUSE12) return last->pc + 4 + last->imm_extra;
    return b->end_pc;
}

// Kinds whose records the step loop never links: their handlers find the
// next block themselves or let the step loop decide.
bool never_linked(uint16_t op) {
    return op == INSN_JALR || op == INSN_ECALL || op == INSN_EBREAK || op == INSN_MRET || op == INSN_CSRRW;
}

// Links the last record of the previously run block to block b.
void link_prev_block(const block *b) {
    ir_record *last = prev_block->last_record;
    const bool jumps = prev_block->page_cross || last->opcode == INSN_JAL;
    if (!jumps && never_linked(last->opcode)) return;
    const bool taken = jumps || prev_taken;
    ir_record **link = taken ? &last->link_taken : &last->link_fallthrough;
    if (*link) return;
    // A block can be left before its last record (wfi); only a successor at
    // the address the link stands for may be linked.
    const uint32_t successor = taken ? taken_successor(prev_block) : prev_block->end_pc;
    if (b->start_pc == successor) *link = b->first_record;
}

// Links once set stay: a block whose last record has both is done with, the
// common case of a loop's branch, tested without looking at its kind.
void chain_prev_block(const block *b) {
    if (!prev_block) return;
    const ir_record *last = prev_block->last_record;
    if (last->link_taken && last->link_fallthrough) return;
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
// Null after the fatal log line when the block cannot be translated.
[[gnu::noinline]] block *find_or_translate(rv_state *rv) {
    if (block *b = lookup_block(rv, rv->PC)) return b;
    clear_when_full(rv);
    block *b = translate_block(rv);
    if (!b) halt_untranslatable(rv);
    return b;
}

}  // namespace

bool chain_block_end(rv_state *rv, const ir_record *ir, uint64_t cycle, uint32_t next_pc) {
    if (ir->link_taken && !insn_is_block_ending(ir->opcode))
        HANDLER_TAIL_CALL chain_follow(rv, ir->link_taken, cycle, next_pc);
    return chain_leave(rv, cycle, next_pc);
}

bool raise_trap(rv_state *rv, uint64_t cycle, uint32_t pc, uint32_t cause, uint32_t tval) {
    rv->short_insn = false;
    rv->cycle_count = cycle;
    rv->PC = pc;
    trap_record_cause(rv, cause, tval);
    rv->io.trap_hook(rv);
    return false;
}

bool rv_translator_init(rv_state *rv) {
    rv->block_pool = pool_create(BLOCK_POOL_AREA, sizeof(block));
    rv->record_pool = pool_create(RECORD_POOL_AREA, sizeof(ir_record));
    rv->group_pool = pool_create(GROUP_POOL_AREA, sizeof(group_entry) * GROUP_CAPACITY);
    if (!rv->block_pool || !rv->record_pool || !rv->group_pool) {
        LOG(LOG_FATAL, "Failed to create memory pool");
        destroy_pools(rv);
        return false;
    }
    block_map *map = &rv->block_map;
    map->capacity = BLOCK_MAP_CAPACITY;
    map->size = 0;
    map->map = static_cast<block **>(calloc(map->capacity, sizeof(block *)));
    CHECK(map->map);
    empty_block_cache(&rv->block_cache);
    return true;
}

void rv_translator_free(rv_state *rv) {
    if (rv->block_map.map) clear_block_map(rv);
    free(rv->block_map.map);
    rv->block_map.map = nullptr;
    destroy_pools(rv);
}

block *find_block(const block_map *map, uint32_t pc) {
    const uint32_t mask = map->capacity - 1;
    for (uint32_t slot = block_map_hash(pc);; slot++) {
        block *b = map->map[slot & mask];
        if (!b || b->start_pc == pc) return b;
    }
}

block *lookup_block(rv_state *rv, uint32_t pc) {
    block_cache *cache = &rv->block_cache;
    const uint32_t i = cache_index(pc);
    if (cache->tag[i] == pc) return cache->block[i];
    block *b = find_block(&rv->block_map, pc);
    if (b) {
        cache->tag[i] = pc;
        cache->block[i] = b;
    }
    return b;
}

void insert_block(block_map *map, block *b) {
    // The clearing rule keeps the map from filling up.
    CHECK(map->size < map->capacity);
    const uint32_t mask = map->capacity - 1;
    uint32_t slot = block_map_hash(b->start_pc);
    while (map->map[slot & mask]) slot++;
    map->map[slot & mask] = b;
    map->size++;
}

void clear_block_map(rv_state *rv) {
    block_map *map = &rv->block_map;
    for (uint32_t i = 0; i < map->capacity && map->size > 0; i++) {
        if (!map->map[i]) continue;
        prefetch_block_ahead(map, i);
        release_block(rv, map->map[i]);
        map->map[i] = nullptr;
        map->size--;
    }
    map->size = 0;
    empty_block_cache(&rv->block_cache);
    // The block it pointed at is gone.
    prev_block = nullptr;
}

namespace {

// The block at the hart's PC, of at most max_records records, before any
// pass and outside the map; null on failure.
block *decode_block(rv_state *rv, uint32_t max_records) {
    CHECK(rv->X[0] == 0);
    auto *b = static_cast<block *>(pool_alloc(rv->block_pool));
    if (!b) return nullptr;
    b->insn_count = 0;
    b->page_cross = false;
    b->start_pc = b->end_pc = rv->PC;
    b->last_record = nullptr;
    b->first_record = new_record(rv);
    if (!b->first_record || !translate_records(rv, b, max_records)) {
        release_block(rv, b);
        return nullptr;
    }
    return b;
}

}  // namespace

block *translate_block(rv_state *rv) {
    block *b = decode_block(rv, UINT32_MAX);
    if (!b) return nullptr;
    if (!rv->attr->passes_off) {
        propagate_constants(rv, b);
        if (b->insn_count >= 2) fuse_block(rv, b);
    }
    insert_block(&rv->block_map, b);
    rv->counts.translations++;
    const uint32_t i = cache_index(b->start_pc);
    rv->block_cache.tag[i] = b->start_pc;
    rv->block_cache.block[i] = b;
    return b;
}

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
        const uint32_t i = cache_index(pc);
        block *b = rv->block_cache.block[i];
        if (rv->block_cache.tag[i] != pc || !b) {
            b = find_or_translate(rv);
            if (!b) return;
        }
        chain_prev_block(b);
        prev_pc = pc;
        const ir_record *first = b->first_record;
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
    // A spent slice closes every link and cache the record could follow.
    slice_target = rv->cycle_count;
    const ir_record *first = b->first_record;
    first->handler(rv, first, rv->cycle_count, rv->PC);
    slice_target = UINT64_MAX;
    release_block(rv, b);
    // The stepped record may have set prev_taken: no link is made from the
    // block the step loop ran before.
    prev_block = nullptr;
    if (rv->flush_requested) discard_translations(rv);
}

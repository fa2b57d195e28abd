// Block translation, the block map and cache in front of it, block chaining
// and the step loop that runs one slice of cycles.
#include "emulate_handler.h"
#include "emulate_passes.h"
#include "emulate_step.h"

#include <cstdlib>
#include <cstring>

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
// A block of one record without the passes: the record and its links.
constexpr uint32_t ONE_RECORD_SLOTS = 2;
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

// Most records own no group array: tested here rather than by a call for each.
void release_record(rv_state *rv, ir_record *r) {
    if (r->group) pool_release(rv->group_pool, r->group);
    pool_release(rv->record_pool, r);
}

// Returns a block in the making and every record on its list to the pools.
void release_block(rv_state *rv, block *b) {
    for (ir_record *r = b->first_record; r;) {
        ir_record *next = r->next;
        release_record(rv, r);
        r = next;
    }
    pool_release(rv->block_pool, b);
}

// Slots a record takes in its placed block: itself, its members (by the same
// rule as exec_slots), and the links when it is the last.
uint32_t record_slots(const ir_record *r) {
    return 1 + (insn_has_group(r->opcode) ? exec_group_slots(uint32_t(r->imm_extra)) : 0) + (r->next ? 0 : 1);
}

// A target cache with every slot empty, at p.
jump_cache *place_jump_cache(void *p) {
    auto *jc = static_cast<jump_cache *>(p);
    for (uint32_t i = 0; i < JUMP_CACHE_SLOTS; i++) {
        jc->tag[i] = EMPTY_TAG;
        jc->target[i] = nullptr;
    }
    return jc;
}

// The record as a placed block runs it, at `at`, with its members after it
// and, on the last record, links not yet set.
void place_record(const ir_record *r, exec_record *at) {
    *at = exec_record{.handler = r->handler, .imm = r->imm, .imm_extra = r->imm_extra,
                      .opcode = uint8_t(r->opcode), .rd = r->rd, .rs1 = r->rs1, .rs2 = r->rs2,
                      .rm = r->rm, .carried_rd = r->carried_rd, .carried_rs1 = r->carried_rs1,
                      .last = !r->next};
    if (r->group) memcpy(at + 1, r->group, uint32_t(r->imm_extra) * sizeof(group_entry));
    if (at->last) *exec_links_of(at) = exec_links{};
}

// Copies a block made in the pools into the arena: its records side by side,
// in order, where running it walks neighbouring memory, and the block and a
// jalr's target cache into the arena of what runs seldom. Null when memory
// runs out.
block *place_block(rv_state *rv, const block *b) {
    const bool jalr = b->last_record->opcode == INSN_JALR;
    auto *records = static_cast<exec_record *>(arena_alloc(&rv->block_arena, block_slots(b) * sizeof(exec_record)));
    auto *placed = static_cast<block *>(arena_alloc(&rv->block_cold_arena, sizeof(block) + (jalr ? sizeof(jump_cache) : 0)));
    if (!records || !placed) return nullptr;
    *placed = *b;
    placed->taken_pc = taken_successor(b);
    placed->first_record = placed->last_record = nullptr;
    placed->first_exec = records;
    placed->last_exec = place_records(b, records);
    if (jalr) exec_links_of(placed->last_exec)->jump_cache = place_jump_cache(placed + 1);
    return placed;
}

// A map of `capacity` empty slots.
void allocate_map(block_map *map, uint32_t capacity) {
    map->capacity = capacity;
    map->hash_shift = 32 - uint32_t(__builtin_ctz(capacity));
    map->size = 0;
    map->map = static_cast<block **>(calloc(capacity, sizeof(block *)));
    CHECK(map->map);
}

// Doubles the map, entering every block again with the hash of the new size.
[[gnu::noinline]] void grow_block_map(block_map *map) {
    block **old = map->map;
    const uint32_t old_capacity = map->capacity;
    allocate_map(map, old_capacity * 2);
    for (uint32_t i = 0; i < old_capacity; i++)
        if (old[i]) insert_block(map, old[i]);
    free(old);
}

// Keeps the map at most 80 % full, so that probing always meets a null slot:
// it grows while it may, and is emptied once it is as large as it may become.
void make_room(rv_state *rv) {
    block_map *map = &rv->block_map;
    if (uint64_t(map->size) * 5 <= uint64_t(map->capacity) * 4) return;
    if (map->capacity < map->max_capacity) {
        grow_block_map(map);
    } else {
        clear_block_map(rv);
        rv->counts.clearings++;
    }
}

// An illegal-instruction exception raised while translating, before any
// instruction of the block has run.
void trap_refused_word(rv_state *rv, uint32_t word) {
    rv->short_insn = (word & 3) != 3;
    trap_record_cause(rv, CAUSE_ILLEGAL_INSN, word);
    rv->io.trap_hook(rv);
}

// An instruction word for translation: RAM directly, else the environment.
uint32_t fetch_word(rv_state *rv, uint32_t addr) {
    if (ram_holds(rv, addr, 4)) return ram_read<uint32_t>(rv, addr);
    return rv->io.fetch_insn(rv, addr);
}

// Fetches and decodes at most max_records records of block b, which holds its
// first record; false when not even that one could be translated.
bool translate_records(rv_state *rv, block *b, uint32_t max_records) {
    ir_record *current = b->first_record;
    ir_record *last = nullptr;
    const auto stop_before = rv->stop_before;
    uint32_t word = fetch_word(rv, b->end_pc);
    while (word != 0) {
        if (!decode_insn(current, word)) {
            trap_refused_word(rv, word);
            break;
        }
        ir_set_kind(current, current->opcode);
        current->pc = b->end_pc;
        b->insn_count++;
        // Every record stands for four bytes, as the handlers count: a word
        // whose low bits mark a 16-bit encoding was decoded as a 32-bit one.
        b->end_pc += 4;
        last = current;
        if (insn_is_block_ending(current->opcode)) break;
        if ((b->end_pc & PAGE_MASK) != (b->start_pc & PAGE_MASK)) {
            b->page_cross = true;
            break;
        }
        if (b->insn_count == max_records) break;
        if (stop_before && stop_before(rv, b->end_pc)) break;
        current = new_record(rv);
        if (!current) return false;
        last->next = current;
        word = fetch_word(rv, b->end_pc);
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

// Kinds whose records the step loop never links: their handlers find the
// next block themselves or let the step loop decide.
bool never_linked(uint16_t op) {
    return op == INSN_JALR || op == INSN_ECALL || op == INSN_EBREAK || op == INSN_MRET || op == INSN_CSRRW;
}

// Links the last record of the previously run block to block b.
void link_prev_block(const block *b) {
    const exec_record *last = prev_block->last_exec;
    const bool jumps = prev_block->page_cross || last->opcode == INSN_JAL;
    if (!jumps && never_linked(last->opcode)) return;
    const bool taken = jumps || prev_taken;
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

uint32_t taken_successor(const block *b) {
    const ir_record *last = b->last_record;
    if (b->page_cross) return b->end_pc;
    if (last->opcode == INSN_JAL || insn_is_conditional_branch(last->opcode)) return last->pc + last->imm;
    if (last->opcode == INSN_FUSE12) return last->pc + 4 + last->imm_extra;
    return b->end_pc;
}

uint32_t block_slots(const block *b) {
    uint32_t slots = 0;
    for (const ir_record *r = b->first_record; r; r = r->next) slots += record_slots(r);
    return slots;
}

exec_record *place_records(const block *b, exec_record *records) {
    exec_record *at = records;
    for (const ir_record *r = b->first_record;; r = r->next) {
        place_record(r, at);
        if (!r->next) return at;
        at += record_slots(r);
    }
}

bool chain_block_end(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t next_pc) {
    const exec_record *link = exec_links_of(ir)->taken;
    if (link && !insn_is_block_ending(ir->opcode)) HANDLER_TAIL_CALL chain_follow(rv, link, cycle, next_pc);
    return chain_leave(rv, cycle, next_pc);
}

uint8_t io_read_byte(rv_state *rv, uint32_t a) { return rv->io.read_byte(rv, a); }
uint16_t io_read_half(rv_state *rv, uint32_t a) { return rv->io.read_half(rv, a); }
uint32_t io_read_word(rv_state *rv, uint32_t a) { return rv->io.read_word(rv, a); }
void io_write_byte(rv_state *rv, uint32_t a, uint8_t v) { rv->io.write_byte(rv, a, v); }
void io_write_half(rv_state *rv, uint32_t a, uint16_t v) { rv->io.write_half(rv, a, v); }
void io_write_word(rv_state *rv, uint32_t a, uint32_t v) { rv->io.write_word(rv, a, v); }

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
    allocate_map(&rv->block_map, BLOCK_MAP_INITIAL_CAPACITY);
    rv->block_map.max_capacity = BLOCK_MAP_MAX_CAPACITY;
    empty_block_cache(&rv->block_cache);
    return true;
}

void rv_translator_free(rv_state *rv) {
    if (rv->block_map.map) clear_block_map(rv);
    arena_destroy(&rv->block_arena);
    arena_destroy(&rv->block_cold_arena);
    free(rv->block_map.map);
    rv->block_map.map = nullptr;
    destroy_pools(rv);
}

block *find_block(const block_map *map, uint32_t pc) {
    const uint32_t mask = map->capacity - 1;
    for (uint32_t slot = block_map_hash(map, pc);; slot++) {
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
    uint32_t slot = block_map_hash(map, b->start_pc);
    while (map->map[slot & mask]) slot++;
    map->map[slot & mask] = b;
    map->size++;
}

// The blocks all live in the arena, which is emptied at once; the walk over
// the map stops at its last block.
void clear_block_map(rv_state *rv) {
    block_map *map = &rv->block_map;
    for (uint32_t i = 0; i < map->capacity && map->size > 0; i++) {
        if (!map->map[i]) continue;
        map->map[i] = nullptr;
        map->size--;
    }
    map->size = 0;
    arena_reset(&rv->block_arena);
    arena_reset(&rv->block_cold_arena);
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
    block *placed = place_block(rv, b);
    release_block(rv, b);
    if (!placed) return nullptr;
    insert_block(&rv->block_map, placed);
    rv->counts.translations++;
    const uint32_t i = cache_index(placed->start_pc);
    rv->block_cache.tag[i] = placed->start_pc;
    rv->block_cache.block[i] = placed;
    return placed;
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

// Translation: the pools a block is made in, fetching and decoding its
// records, the passes over them, and placing the result into the block map.
#include "check.h"
#include "decode.h"
#include "emulate_handler.h"
#include "emulate_passes.h"
#include "emulate_step.h"
#include "emulate_table.h"
#include "jit.h"
#include "log.h"
#include "pool.h"

namespace {

// First areas of the three pools, in bytes.
constexpr uint32_t BLOCK_POOL_AREA = 0x7000;
constexpr uint32_t RECORD_POOL_AREA = 0xB000;
constexpr uint32_t GROUP_POOL_AREA = 0x30000;

constexpr uint32_t PAGE_MASK = ~0xFFFu;

void destroy_pools(rv_state *rv) {
    pool_destroy(rv->block_pool);
    pool_destroy(rv->record_pool);
    pool_destroy(rv->group_pool);
    rv->block_pool = rv->record_pool = rv->group_pool = nullptr;
}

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

}  // namespace

bool rv_translator_init(rv_state *rv) {
    rv->block_pool = pool_create(BLOCK_POOL_AREA, sizeof(block));
    rv->record_pool = pool_create(RECORD_POOL_AREA, sizeof(ir_record));
    rv->group_pool = pool_create(GROUP_POOL_AREA, sizeof(group_entry) * GROUP_CAPACITY);
    if (!rv->block_pool || !rv->record_pool || !rv->group_pool) {
        LOG(LOG_FATAL, "Failed to create memory pool");
        destroy_pools(rv);
        return false;
    }
    block_map_create(rv);
    return true;
}

void rv_translator_free(rv_state *rv) {
    block_map_destroy(rv);
    jit_free(rv);
    destroy_pools(rv);
}

void release_block(rv_state *rv, block *b) {
    for (ir_record *r = b->first_record; r;) {
        ir_record *next = r->next;
        release_record(rv, r);
        r = next;
    }
    pool_release(rv->block_pool, b);
}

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
    if (rv->attr->jit) jit_block_placed(rv, placed);
    enter_block(rv, placed);
    rv->counts.translations++;
    return placed;
}

// Placing: a block made in the pools copied into the arena as the handlers
// run it, its records side by side with their members and links.
#include <cstring>

#include "emulate_step.h"
#include "emulate_table.h"

namespace {

// Slots a record takes in its placed block: itself, its members (the rule
// of exec_slots), and the links when it is the last.
uint32_t record_slots(const ir_record *r) {
    return exec_record_slots(kind_members(r->opcode, r->imm_extra)) + (r->next ? 0 : 1);
}

// The record as a placed block runs it, at `at`, with its members after it
// and, on the last record, links not yet set.
void place_record(const ir_record *r, exec_record *at) {
    *at = exec_record{.handler = r->handler, .imm = r->imm, .imm_extra = r->imm_extra,
                      .opcode = uint8_t(r->opcode), .rd = r->rd, .rs1 = r->rs1, .rs2 = r->rs2,
                      .rm = r->rm, .carried_rd = r->carried_rd, .carried_rs1 = r->carried_rs1,
                      .last = !r->next};
    if (const uint32_t members = kind_members(r->opcode, r->imm_extra)) memcpy(at + 1, r->group, members * sizeof(group_entry));
    if (at->last) *exec_links_of(at) = exec_links{};
}

}  // namespace

jump_cache *place_jump_cache(void *p) {
    auto *jc = static_cast<jump_cache *>(p);
    for (uint32_t i = 0; i < JUMP_CACHE_SLOTS; i++) {
        jc->tag[i] = EMPTY_TAG;
        jc->target[i] = nullptr;
    }
    return jc;
}

uint32_t taken_successor(const block *b) {
    const ir_record *last = b->last_record;
    switch (insn_link_classes[last->opcode]) {
    case LINKS_JUMP:
    case LINKS_BRANCH: return last->pc + last->imm;
    case LINKS_PAIR_BRANCH: return last->pc + 4 + last->imm_extra;
    default: return b->end_pc;
    }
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

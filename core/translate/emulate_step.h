// The translate stage: the block record, the block map, translation,
// placing and the step loop's state.
#pragma once

#include <cstdint>

#include "emulate.h"
#include "emulate_record.h"
#include "insn.h"

// One translated basic block. Translation builds it from pool records
// (first_record .. last_record); placed into the arena for the block map, it
// runs from first_exec, and last_exec holds its links.
struct block {
    uint32_t insn_count;
    uint32_t start_pc;
    uint32_t end_pc;
    uint32_t taken_pc;  // placed: where the taken side of the last record continues
    bool page_cross;
    uint32_t entries;  // the compiling tier's count of entries before it compiles the block
    ir_record *first_record;
    ir_record *last_record;
    exec_record *first_exec;
    exec_record *last_exec;
    // The first record's own handler, where the compiling tier has put its
    // counting handler or the compiled code in its place.
    insn_handler entry_handler;
};

// The block the step loop ran last (one hart per process), to link to the next.
extern block *prev_block;

// A tag that no block's address has (not a multiple of 4): an empty slot of
// the block cache or of a jalr's target cache.
inline constexpr uint32_t EMPTY_TAG = 0xFFFFFFFF;

// ---- translation (emulate_translate.cpp) ----

// Translator state of a new hart: pools, block map and cache. False when the
// pools cannot be created (logged); then nothing is left allocated.
bool rv_translator_init(rv_state *rv);
void rv_translator_free(rv_state *rv);
// The block at the hart's PC, of at most max_records records, before any
// pass and outside the map; null on failure.
block *decode_block(rv_state *rv, uint32_t max_records);
// Translates the block at the hart's PC, runs the passes over it and enters it
// into the block map and cache; null on failure.
block *translate_block(rv_state *rv);
// Returns a block in the making and every record on its list to the pools.
void release_block(rv_state *rv, block *b);

// ---- placing (emulate_place.cpp) ----

// Slots block b (made in the pools) takes once placed, and its placing at
// `records`, with its links empty; returns its last record.
uint32_t block_slots(const block *b);
exec_record *place_records(const block *b, exec_record *records);
// Where the taken side of its last record continues: the branch or jump
// target, else the address after the block.
uint32_t taken_successor(const block *b);
// Copies a block made in the pools into the arena: its records side by side,
// in order, where running it walks neighbouring memory, and the block and a
// jalr's target cache into the arena of what runs seldom. Null when memory
// runs out.
block *place_block(rv_state *rv, const block *b);
// A target cache with every slot empty, at p.
jump_cache *place_jump_cache(void *p);

// ---- the block map (emulate_block_map.cpp) ----

// An empty block map and cache, and their release with every block.
void block_map_create(rv_state *rv);
void block_map_destroy(rv_state *rv);
block *find_block(const block_map *map, uint32_t pc);
// The block cache, then the map; a block found in the map enters the cache.
block *lookup_block(rv_state *rv, uint32_t pc);
void insert_block(block_map *map, block *b);
// Enters a placed block into the block map and the cache.
void enter_block(rv_state *rv, block *b);
// Room for one more block: the map grows, or is cleared once at its largest.
void make_room(rv_state *rv);

// Slot of the block map probed first for a guest address.
inline uint32_t block_map_hash(const block_map *map, uint32_t pc) { return (pc * 0x61C88647u) >> map->hash_shift; }
// Entry of the block cache for a guest address.
inline uint32_t block_cache_index(uint32_t pc) { return (pc >> 2) & (BLOCK_CACHE_ENTRIES - 1); }

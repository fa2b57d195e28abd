// The step loop and the block map: translating blocks, finding them again and
// running them in slices.
#pragma once

#include <cstdint>

#include "insn.h"
#include "riscv.h"


// Translator state of a new hart: pools, block map and cache. False when the
// pools cannot be created (logged); then nothing is left allocated.
bool rv_translator_init(rv_state *rv);
void rv_translator_free(rv_state *rv);

// Runs the hart until its cycle count has advanced by the slice budget, it
// halts, a handler ends the slice early, a chain that ran a wfi has ended
// (idle is then set), or PC reaches an address that rv->stop_before names.
void rv_run_slice(rv_state *rv);
// The same with a budget of its own. A budget of 1 runs one block, or what
// is left of one, and follows no link out of it.
void rv_run_cycles(rv_state *rv, uint32_t budget);
// Runs exactly one guest instruction: a block of one record translated
// without the passes, never entered in the block map and released after it
// ran, so a stepped run counts and traps exactly as a normal one and leaves
// the translations of normal runs as they were.
void rv_step(rv_state *rv);
block *find_block(const block_map *map, uint32_t pc);
block *lookup_block(rv_state *rv, uint32_t pc);
void insert_block(block_map *map, block *b);
void clear_block_map(rv_state *rv);
// Translates the block at the hart's PC, runs the passes over it and enters it
// into the block map and cache; null on failure.
block *translate_block(rv_state *rv);
// Slots block b (made in the pools) takes once placed, and its placing at
// `records`, with its links empty; returns its last record.
uint32_t block_slots(const block *b);
// Where the taken side of its last record continues: the branch or jump
// target, else the address after the block.
uint32_t taken_successor(const block *b);
exec_record *place_records(const block *b, exec_record *records);

// Slot of the block map probed first for a guest address.
inline uint32_t block_map_hash(const block_map *map, uint32_t pc) { return (pc * 0x61C88647u) >> map->hash_shift; }

// The block map: translated blocks by start address, with the block cache in
// front of it.
#include <cstdlib>

#include "check.h"
#include "emulate_step.h"
#include "jit.h"

namespace {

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

void empty_block_cache(block_cache *cache) {
    for (uint32_t i = 0; i < BLOCK_CACHE_ENTRIES; i++) {
        cache->tag[i] = EMPTY_TAG;
        cache->block[i] = nullptr;
    }
}

}  // namespace

void block_map_create(rv_state *rv) {
    allocate_map(&rv->block_map, BLOCK_MAP_INITIAL_CAPACITY);
    rv->block_map.max_capacity = BLOCK_MAP_MAX_CAPACITY;
    empty_block_cache(&rv->block_cache);
}

void block_map_destroy(rv_state *rv) {
    if (rv->block_map.map) clear_block_map(rv);
    arena_destroy(&rv->block_arena);
    arena_destroy(&rv->block_cold_arena);
    free(rv->block_map.map);
    rv->block_map.map = nullptr;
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
    const uint32_t i = block_cache_index(pc);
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

void enter_block(rv_state *rv, block *b) {
    insert_block(&rv->block_map, b);
    const uint32_t i = block_cache_index(b->start_pc);
    rv->block_cache.tag[i] = b->start_pc;
    rv->block_cache.block[i] = b;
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
    if (rv->jit) jit_drop_code(rv);
    empty_block_cache(&rv->block_cache);
    // The block it pointed at is gone.
    prev_block = nullptr;
}

// Bump allocation for memory that is given back all at once: the translated
// blocks, laid out in the order they were made, and freed together when the
// block map is cleared.
#pragma once

#include <cstddef>

struct arena_chunk;

struct arena {
    arena_chunk *first;    // kept across resets
    arena_chunk *current;  // where allocation goes on
};

// Start of every allocation: the alignment of the records' pointers.
inline constexpr size_t ARENA_ALIGN = 8;

// bytes (a multiple of 8, at most ARENA_CHUNK_BYTES) aligned to ARENA_ALIGN;
// null when memory runs out.
void *arena_alloc(arena *a, size_t bytes);
// Gives back everything allocated; the first chunk stays for reuse.
void arena_reset(arena *a);
void arena_destroy(arena *a);

inline constexpr size_t ARENA_CHUNK_BYTES = 256 * 1024;

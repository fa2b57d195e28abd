#include "arena.h"

#include <cstdlib>

struct arena_chunk {
    arena_chunk *next;
    size_t used;
    alignas(ARENA_ALIGN) unsigned char bytes[ARENA_CHUNK_BYTES];
};

namespace {

// A new chunk after the current one; kept out of line, as it is rare.
[[gnu::noinline]] arena_chunk *arena_add_chunk(arena *a) {
    auto *c = static_cast<arena_chunk *>(std::aligned_alloc(alignof(arena_chunk), sizeof(arena_chunk)));
    if (!c) return nullptr;
    c->next = nullptr;
    c->used = 0;
    (a->current ? a->current->next : a->first) = c;
    a->current = c;
    return c;
}

void *arena_take(arena_chunk *c, size_t start, size_t bytes) {
    c->used = start + bytes;
    return c->bytes + start;
}

}  // namespace

void *arena_alloc(arena *a, size_t bytes) {
    arena_chunk *c = a->current;
    const size_t start = c ? (c->used + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1) : 0;
    if (!c || start > ARENA_CHUNK_BYTES || ARENA_CHUNK_BYTES - start < bytes) {
        if (bytes > ARENA_CHUNK_BYTES || !(c = arena_add_chunk(a))) return nullptr;
        return arena_take(c, 0, bytes);
    }
    return arena_take(c, start, bytes);
}

void arena_reset(arena *a) {
    if (!a->first) return;
    // Chunks beyond the first go back to the system, so that a large
    // translation does not hold its memory for ever.
    arena_chunk *rest = a->first->next;
    while (rest) {
        arena_chunk *next = rest->next;
        std::free(rest);
        rest = next;
    }
    a->first->next = nullptr;
    a->first->used = 0;
    a->current = a->first;
}

void arena_destroy(arena *a) {
    arena_reset(a);
    std::free(a->first);
    *a = {};
}

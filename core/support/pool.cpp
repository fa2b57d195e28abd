#include "pool.h"

#include <cstdlib>
#include <cstring>

// A chunk is a link word followed by item_size usable bytes; callers get the
// address of the first usable byte. The link word is read and written with
// memcpy because an item size that is not a multiple of the pointer size
// leaves it unaligned; the usable bytes are aligned as well as item_size
// allows (up to the link word's alignment).

namespace {

constexpr uint64_t PAGE_SIZE = 4096;
constexpr uint64_t LINK_SIZE = sizeof(void *);
// Largest first area; keeps the page count and every chunk count in 32 bits.
constexpr uint64_t AREA_LIMIT = 0xFFFFF000;

uint64_t pool_stride(const chunk_pool *pool) { return pool->item_size + LINK_SIZE; }

void *link_of(void *chunk) {
    void *next;
    std::memcpy(&next, chunk, sizeof next);
    return next;
}

void set_link(void *chunk, void *next) { std::memcpy(chunk, &next, sizeof next); }

// Makes the area's first count chunks, chained in address order, the free
// list; only called when the free list is empty.
void pool_carve(chunk_pool *pool, void *area, uint32_t count) {
    char *chunk = static_cast<char *>(area);
    uint64_t stride = pool_stride(pool);
    for (uint32_t i = 1; i < count; i++, chunk += stride) set_link(chunk, chunk + stride);
    set_link(chunk, nullptr);
    pool->free_head = area;
    pool->free_count = count;
}

// Adds one area of the pool's area size; null (pool unchanged) when memory
// runs out. Kept out of line so that allocation from the free list needs no
// stack frame.
[[gnu::noinline]] void *pool_grow(chunk_pool *pool) {
    uint64_t area_bytes = pool->area_pages * PAGE_SIZE;
    void *area = std::malloc(area_bytes);
    if (!area) return nullptr;
    auto *element = static_cast<pool_area *>(std::malloc(sizeof(pool_area)));
    if (!element) {
        std::free(area);
        return nullptr;
    }
    *element = {area, nullptr};
    pool_area *last = &pool->area_list;
    while (last->next) last = last->next;
    last->next = element;
    pool_carve(pool, area, uint32_t(area_bytes / pool_stride(pool)));
    return area;
}

}  // namespace

// A size below item_size cannot hold one chunk; creation then fails rather
// than making a pool whose first area is useless, since that size is a
// mistake of the caller.
chunk_pool *pool_create(uint32_t size, uint32_t item_size) {
    auto *pool = static_cast<chunk_pool *>(std::malloc(sizeof(chunk_pool)));
    if (!pool) return nullptr;
    uint64_t stride = uint64_t(item_size) + LINK_SIZE;
    uint64_t bytes = size;
    // Room for one chunk when size covers the item but not its link word.
    if (bytes < stride) bytes += LINK_SIZE;
    // The stride must fit in 32 bits; computed in 64 so that nothing wraps.
    if (stride > UINT32_MAX || size < item_size || bytes > AREA_LIMIT) {
        std::free(pool);
        return nullptr;
    }
    uint64_t pages = (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
    void *area = std::malloc(pages * PAGE_SIZE);
    if (!area) {
        std::free(pool);
        return nullptr;
    }
    *pool = {};
    pool->area_pages = uint32_t(pages);
    pool->item_size = item_size;
    pool->area_list = {area, nullptr};
    // The count comes from the size asked for, not the rounded area.
    pool_carve(pool, area, uint32_t(bytes / stride));
    return pool;
}

void *pool_alloc(chunk_pool *pool) {
    if (!pool) return nullptr;
    if (pool->free_count == 0 && !pool_grow(pool)) return nullptr;
    char *chunk = static_cast<char *>(pool->free_head);
    pool->free_head = link_of(chunk);
    pool->free_count--;
    return chunk + LINK_SIZE;
}

void *pool_alloc_zeroed(chunk_pool *pool) {
    void *p = pool_alloc(pool);
    if (p) std::memset(p, 0, pool->item_size);
    return p;
}

// Last in, first out. The chunk is trusted to come from this pool and to be
// in use.
void pool_release(chunk_pool *pool, void *p) {
    if (!pool || !p) return;
    char *chunk = static_cast<char *>(p) - LINK_SIZE;
    set_link(chunk, pool->free_head);
    pool->free_head = chunk;
    pool->free_count++;
}

void pool_destroy(chunk_pool *pool) {
    if (!pool) return;
    std::free(pool->area_list.memory);
    for (pool_area *element = pool->area_list.next; element;) {
        pool_area *next = element->next;
        std::free(element->memory);
        std::free(element);
        element = next;
    }
    std::free(pool);
}

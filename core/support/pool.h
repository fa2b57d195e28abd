// Fixed-size chunk pools: constant-time allocation and release of the
// translator's blocks, records and fused-group arrays.
#pragma once

#include <cstdint>

struct pool_area {
    void *memory;
    pool_area *next;
};

struct chunk_pool {
    uint32_t free_count;
    uint32_t area_pages;  // size of one area in 4096-byte pages
    uint32_t item_size;   // usable bytes per chunk
    void *free_head;      // link word of the first free chunk
    pool_area area_list;  // first area; later ones hang off its next
};

chunk_pool *pool_create(uint32_t size, uint32_t item_size);
void *pool_alloc(chunk_pool *pool);
void *pool_alloc_zeroed(chunk_pool *pool);
void pool_release(chunk_pool *pool, void *p);
void pool_destroy(chunk_pool *pool);

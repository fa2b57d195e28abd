#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "emulate_step.h"
#include "pool.h"

namespace {

// The unique_ptr runs this when a test's scope ends, also when a failed ASSERT returns early.
struct pool_deleter {
    void operator()(chunk_pool *pool) const { pool_destroy(pool); }
};
using pool_ptr = std::unique_ptr<chunk_pool, pool_deleter>;

constexpr size_t LINK = sizeof(void *);

char *bytes(void *p) { return static_cast<char *>(p); }

// The chunk counts below are for this host's 8-byte link word and record sizes.
static_assert(sizeof(void *) == 8);
static_assert(sizeof(block) == 64 && sizeof(ir_record) == 48);

struct count_case {
    const char *what;
    uint32_t size, item_size;
    // The first area is cut by the size asked for, the later ones by whole pages: 100 bytes hold 4
    // chunks of 24, the page added by growth holds 170.
    uint32_t pages, first_chunks, later_chunks;
};

const count_case COUNT_CASES[] = {
    {"block pool", 0x7000, sizeof(block), 7, 398, 398},             // 28672 / 72
    {"record pool", 0xB000, sizeof(ir_record), 11, 804, 804},       // 45056 / 56
    {"group pool", 0x30000, 192, 48, 983, 983},                     // 196608 / 200
    {"size of one item, raised by a link", 28, 28, 1, 1, 113},      // 36 / 36, 4096 / 36
    {"size not a page multiple", 100, 16, 1, 4, 170},               // 100 / 24, 4096 / 24
};

}  // namespace

// Chunks come out in address order from the first area; one allocation past
// the last adds exactly one area of the same size and takes its first chunk.
TEST(Pool, ChunkCountsAndGrowthByOneArea) {
    for (const count_case &c : COUNT_CASES) {
        SCOPED_TRACE(c.what);
        pool_ptr pool(pool_create(c.size, c.item_size));
        ASSERT_TRUE(pool);
        EXPECT_EQ(pool->area_pages, c.pages);
        EXPECT_EQ(pool->item_size, c.item_size);
        ASSERT_EQ(pool->free_count, c.first_chunks);
        char *area = bytes(pool->area_list.memory);
        size_t stride = c.item_size + LINK;
        for (uint32_t i = 0; i < c.first_chunks; i++)
            ASSERT_EQ(bytes(pool_alloc(pool.get())), area + LINK + i * stride) << i;
        // The used-up pool has no second area yet, as growth waits for the next allocation.
        EXPECT_EQ(pool->free_count, 0u);
        EXPECT_EQ(pool->area_list.next, nullptr);

        char *next = bytes(pool_alloc(pool.get()));
        ASSERT_NE(pool->area_list.next, nullptr);
        EXPECT_EQ(pool->area_list.next->next, nullptr);
        EXPECT_EQ(next, bytes(pool->area_list.next->memory) + LINK);
        EXPECT_EQ(pool->area_pages, c.pages);
        EXPECT_EQ(pool->free_count, c.later_chunks - 1);
        EXPECT_EQ(bytes(pool_alloc(pool.get())), next + stride);
    }
}

TEST(Pool, ReleasedChunksAreReusedLastInFirstOut) {
    pool_ptr pool(pool_create(4096, 24));
    void *a = pool_alloc(pool.get());
    void *b = pool_alloc(pool.get());
    uint32_t free_before = pool->free_count;
    pool_release(pool.get(), a);
    pool_release(pool.get(), b);
    EXPECT_EQ(pool->free_count, free_before + 2);
    EXPECT_EQ(pool_alloc(pool.get()), b);
    EXPECT_EQ(pool_alloc(pool.get()), a);
    EXPECT_EQ(pool->free_count, free_before);
}

// The chunk is cleared even after earlier use, and only its usable bytes:
// the next free chunk's link word, right behind it, still leads on.
TEST(Pool, ZeroedAllocationClearsAReusedChunk) {
    // Chunks of 20 bytes lie 28 apart, so the next link word fills bytes 20 to 27 from p. Clearing
    // 28 bytes would wipe it: p + 28 would still come out, but p + 56 could not be reached through
    // it, hence the two allocations at the end.
    const uint32_t item = 20;
    pool_ptr pool(pool_create(4096, item));
    char *p = bytes(pool_alloc(pool.get()));
    std::memset(p, 0xAB, item);
    pool_release(pool.get(), p);
    char *q = bytes(pool_alloc_zeroed(pool.get()));
    ASSERT_EQ(q, p);
    EXPECT_EQ(std::vector<char>(q, q + item), std::vector<char>(item, 0));
    EXPECT_EQ(bytes(pool_alloc(pool.get())), p + (item + LINK));
    EXPECT_EQ(bytes(pool_alloc(pool.get())), p + 2 * (item + LINK));
}

TEST(Pool, NullPoolAndNullPointer) {
    EXPECT_EQ(pool_alloc(nullptr), nullptr);
    EXPECT_EQ(pool_alloc_zeroed(nullptr), nullptr);
    pool_ptr pool(pool_create(4096, 32));
    void *p = pool_alloc(pool.get());
    uint32_t free_count = pool->free_count;
    void *head = pool->free_head;
    pool_release(nullptr, p);
    pool_release(pool.get(), nullptr);
    EXPECT_EQ(pool->free_count, free_count);
    EXPECT_EQ(pool->free_head, head);
    pool_destroy(nullptr);
}

// Each of these is refused before any area is allocated.
TEST(Pool, CreationRefusals) {
    struct refusal {
        const char *what;
        uint32_t size, item_size;
    } cases[] = {
        {"item size whose stride overflows 32 bits", 0x1000, 0xFFFFFFFC},
        {"smallest item size whose stride overflows", 0xFFFFFFF8, 0xFFFFFFF8},
        {"largest stride that fits, area too large", 0xFFFFFFF7, 0xFFFFFFF7},
        {"size above the area limit", 0xFFFFF001, 16},
        {"size raised by a link past the limit", 0xFFFFEFFC, 0xFFFFEFF9},
        {"size smaller than one item", 16, 28},
        {"size zero", 0, 1},
    };
    // The stride is item_size + 8: 0xFFFFFFF8 gives exactly 2^32, while 0xFFFFFFF7 gives
    // 0xFFFFFFFF, which still fits.
    for (const refusal &c : cases) EXPECT_EQ(pool_create(c.size, c.item_size), nullptr) << c.what;
}

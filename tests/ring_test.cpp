#include <gtest/gtest.h>

#include <vector>

#include "ring.h"

namespace {

// Values come out in the order they went in, across the wrap of the
// storage; a put into a full ring is refused and leaves the ring as it was.
TEST(Ring, KeepsOrderAcrossTheWrapAndDropsWhenFull) {
    ring_buffer<uint8_t, 3> ring = {};
    std::vector<uint8_t> taken;
    uint8_t v = 0;
    struct {
        const char *step;
        int puts;
        int takes;
        std::vector<uint8_t> taken;
        int count;
    } steps[] = {
        {"two in, one out", 2, 1, {1}, 1},
        {"fill up past the end", 3, 0, {}, 3},  // the third of these is dropped
        {"drain", 0, 4, {2, 3, 4}, 0},           // the fourth take finds it empty
        {"wrapped again", 2, 2, {6, 7}, 0},
    };
    uint8_t next = 1;
    for (const auto &s : steps) {
        taken.clear();
        for (int i = 0; i < s.puts; i++) {
            bool room = ring.count < 3;
            EXPECT_EQ(ring_put(ring, next++), room) << s.step;
        }
        for (int i = 0; i < s.takes; i++)
            if (ring_take(ring, v)) taken.push_back(v);
        EXPECT_EQ(taken, s.taken) << s.step;
        EXPECT_EQ(ring.count, s.count) << s.step;
        EXPECT_EQ((ring.head + ring.count) % 3, ring.tail) << s.step;
    }
}

}  // namespace

/*
 * Tests the ordered map both as a container and as a balanced tree. The helpers read map_node
 * directly: tree_walk recurses through the links checking colours, layout and black heights, and
 * tree_matches adds the count, the key order and, when given, equality with a std::map that went
 * through the same operations. The parameterised suites drive long runs of inserts and erases
 * through these checks, and the single tests cover copying, limits, null arguments and depth.
 * Tests that need a deep or broken tree write the links by hand, so they depend on the node
 * layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <ostream>
#include <random>
#include <vector>

#include "map.h"

namespace {

int cmp_int32(const void *a, const void *b) {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? MAP_CMP_LESS : x > y ? MAP_CMP_GREATER : MAP_CMP_EQUAL;
}

// Returns a difference instead of -1/0/1, as memcmp-style comparators do.
int cmp_int32_difference(const void *a, const void *b) {
    // The subtraction must not overflow; its one test uses keys from 10 to 3000, so results stay
    // within 2990 of zero.
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x - y;
}

// The low bit of right_red holds the node's own colour, 1 for red, and must be masked off before
// the rest is a pointer.
map_node *right_of(const map_node *node) { return reinterpret_cast<map_node *>(node->right_red & ~uintptr_t{1}); }
// A missing child counts as black, so callers need no null check.
bool is_red(const map_node *node) { return node && (node->right_red & 1); }

int32_t key_of(const map_node *node) {
    int32_t k;
    std::memcpy(&k, node->key, 4);
    return k;
}

int32_t value_of(const map_node *node) {
    int32_t v;
    std::memcpy(&v, node->value, 4);
    return v;
}

// Walks the tree (its height is bounded, so recursion is fine here) and
// checks the colour rules, the key order and the node layout.
struct tree_walk {
    const ordered_map *map;
    std::vector<const map_node *> in_order;
    // Empty as long as nothing is wrong; a later fault replaces an earlier one, so the text names
    // the last one found.
    std::string fault;

    // Black height of the subtree, or -1 after recording a fault.
    int walk(const map_node *node) {
        if (!node) return 0;
        if (node->key != reinterpret_cast<const uint8_t *>(node) + sizeof(map_node)) fault = "key not after the fields";
        if (reinterpret_cast<uintptr_t>(node->value) % alignof(std::max_align_t) != 0) fault = "misaligned value";
        // Red links may lean left only, so a red right child is a fault even where the black
        // heights agree.
        if (is_red(right_of(node))) fault = "red right link";
        if (is_red(node) && is_red(node->left)) fault = "two reds in a row";
        int left = walk(node->left);
        // Added between the two subtrees, which lists the nodes in key order if the tree is sound.
        in_order.push_back(node);
        int right = walk(right_of(node));
        if (left != right) fault = "unequal black heights";
        if (!fault.empty()) return -1;
        // Only black nodes add to the height: for a black 2 with black children 1 and 3, each
        // child returns 1 and the root returns 2.
        return left + (is_red(node) ? 0 : 1);
    }
};

// The tree's valid; with a reference, it also holds exactly the reference's pairs.
::testing::AssertionResult tree_matches(const ordered_map *map, const std::map<int32_t, int32_t> *ref) {
    tree_walk w{map, {}, {}};
    if (is_red(map->root)) return ::testing::AssertionFailure() << "red root";
    w.walk(map->root);
    if (!w.fault.empty()) return ::testing::AssertionFailure() << w.fault;
    if (w.in_order.size() != map->count)
        return ::testing::AssertionFailure() << "count " << map->count << " but " << w.in_order.size() << " nodes";
    // Comparing neighbours is enough to prove the whole order, and an equal pair fails too, so
    // duplicates are caught.
    for (size_t i = 1; i < w.in_order.size(); i++)
        if (map->cmp(w.in_order[i - 1]->key, w.in_order[i]->key) >= 0)
            return ::testing::AssertionFailure() << "keys out of order at " << i;
    // The checks up to here hold for keys of any size; those below read key and value as int32_t
    // and suit only 4-byte maps.
    if (!ref) return ::testing::AssertionSuccess();
    // Equal sizes keep the iterator below from running past the end of the reference.
    if (w.in_order.size() != ref->size()) return ::testing::AssertionFailure() << "size differs from reference";
    auto it = ref->begin();
    for (const map_node *node : w.in_order) {
        if (key_of(node) != it->first || value_of(node) != it->second)
            return ::testing::AssertionFailure() << "pair " << key_of(node) << " differs from reference";
        ++it;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult tree_is_valid(const ordered_map *map) { return tree_matches(map, nullptr); }

map_node *find(ordered_map *map, int32_t key) {
    map_node *node = reinterpret_cast<map_node *>(uintptr_t{0x1});  // must be overwritten
    map_find(map, &node, &key);
    return node;
}

bool insert(ordered_map *map, int32_t key, int32_t value) { return map_insert(map, &key, &value); }

// A failed ASSERT_NE leaves this helper only, so the calling test goes on after it.
void erase(ordered_map *map, int32_t key) {
    map_node *node = find(map, key);
    ASSERT_NE(node, nullptr) << key;
    map_erase(map, &node);
    EXPECT_EQ(node, nullptr);
}

enum key_order { ASCENDING, DESCENDING, SHUFFLED };

// The keys are 1 to n without repeats, so each insertion must succeed and each erase must find its
// key.
std::vector<int32_t> keys_in_order(int n, key_order order, uint32_t seed) {
    std::vector<int32_t> keys(n);
    std::iota(keys.begin(), keys.end(), 1);
    if (order == DESCENDING) std::reverse(keys.begin(), keys.end());
    if (order == SHUFFLED) std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
    return keys;
}

// A full check walks the whole tree, so the large cases space them out: 200000 keys with
// check_every 50000 are checked four times in the insertion loop.
struct order_case {
    int n;
    key_order insert_order;
    key_order erase_order;
    int check_every;  // operations between two full checks
};

const char *order_name(key_order order) {
    return order == ASCENDING ? "ascending" : order == DESCENDING ? "descending" : "shuffled";
}

// How test listings and CTest name a case.
void PrintTo(const order_case &oc, std::ostream *os) {
    *os << oc.n << " keys inserted " << order_name(oc.insert_order) << ", erased " << order_name(oc.erase_order);
}

class MapOrders : public ::testing::TestWithParam<order_case> {};

TEST_P(MapOrders, InsertThenEraseKeepsTheColourRules) {
    const order_case &oc = GetParam();
    ordered_map *map = map_create(4, 4, cmp_int32);
    ASSERT_NE(map, nullptr);
    std::map<int32_t, int32_t> ref;
    std::vector<int32_t> in = keys_in_order(oc.n, oc.insert_order, 1);
    for (size_t i = 0; i < in.size(); i++) {
        ASSERT_TRUE(insert(map, in[i], in[i] * 3));
        ref[in[i]] = in[i] * 3;
        ASSERT_EQ(map->count, i + 1);
        if ((i + 1) % oc.check_every == 0) ASSERT_TRUE(tree_matches(map, &ref)) << "after inserting " << in[i];
    }
    ASSERT_TRUE(tree_matches(map, &ref));
    // tree_matches read the nodes directly; this looks each key up through map_find.
    for (int32_t k : in) ASSERT_EQ(value_of(find(map, k)), k * 3);
    std::vector<int32_t> out = keys_in_order(oc.n, oc.erase_order, 2);
    for (size_t i = 0; i < out.size(); i++) {
        erase(map, out[i]);
        ref.erase(out[i]);
        ASSERT_EQ(map->count, out.size() - i - 1);
        // erase only shows that the caller's pointer was cleared; the look-up shows that the key
        // is gone.
        ASSERT_EQ(find(map, out[i]), nullptr);
        if ((i + 1) % oc.check_every == 0) ASSERT_TRUE(tree_matches(map, &ref)) << "after erasing " << out[i];
    }
    EXPECT_EQ(map->root, nullptr);
    map_destroy(map);
}

INSTANTIATE_TEST_SUITE_P(Map, MapOrders,
                         ::testing::Values(order_case{1000, ASCENDING, SHUFFLED, 1},
                                           order_case{1000, ASCENDING, DESCENDING, 1},
                                           order_case{1000, DESCENDING, ASCENDING, 1},
                                           order_case{1000, DESCENDING, SHUFFLED, 1},
                                           order_case{1000, SHUFFLED, ASCENDING, 1},
                                           order_case{1000, SHUFFLED, DESCENDING, 1},
                                           order_case{1001, SHUFFLED, SHUFFLED, 1},
                                           order_case{200000, ASCENDING, SHUFFLED, 50000},
                                           order_case{300000, SHUFFLED, SHUFFLED, 100000}));

struct mixed_case {
    uint32_t seed;
    int operations;
    int32_t key_range;  // small ranges make duplicates and misses common
    int check_every;
};

void PrintTo(const mixed_case &mc, std::ostream *os) {
    *os << mc.operations << " operations on keys within " << mc.key_range << ", seed " << mc.seed;
}

class MapMixed : public ::testing::TestWithParam<mixed_case> {};

// Random inserts, erases and look-ups against std::map.
TEST_P(MapMixed, FollowsTheReference) {
    const mixed_case &mc = GetParam();
    ordered_map *map = map_create(4, 4, cmp_int32);
    std::map<int32_t, int32_t> ref;
    std::mt19937 rng(mc.seed);
    // Both ends are included, so a range of 40 gives just 81 possible keys for 20000 operations.
    std::uniform_int_distribution<int32_t> key(-mc.key_range, mc.key_range);
    for (int i = 0; i < mc.operations; i++) {
        int32_t k = key(rng);
        int32_t v = static_cast<int32_t>(rng());
        // Looked up before anything changes, so node and it describe the same state and both can
        // be used for the removal below.
        map_node *node = find(map, k);
        auto it = ref.find(k);
        ASSERT_EQ(node != nullptr, it != ref.end()) << k;
        if (node) ASSERT_EQ(value_of(node), it->second);
        if (rng() % 2) {
            // map_insert must succeed exactly when the key was absent; emplace likewise leaves an
            // existing pair alone, so a refused value reaches neither side.
            ASSERT_EQ(insert(map, k, v), it == ref.end()) << k;
            ref.emplace(k, v);
        } else if (node) {
            map_erase(map, &node);
            ref.erase(it);
        }
        ASSERT_EQ(map->count, ref.size());
        if ((i + 1) % mc.check_every == 0) ASSERT_TRUE(tree_matches(map, &ref)) << "after operation " << i;
    }
    ASSERT_TRUE(tree_matches(map, &ref));
    map_destroy(map);
}

INSTANTIATE_TEST_SUITE_P(Map, MapMixed,
                         ::testing::Values(mixed_case{1, 20000, 40, 1}, mixed_case{2, 20000, 300, 1},
                                           mixed_case{3, 10000, 1000, 1}, mixed_case{4, 400000, 100000, 50000}));

// Every key of trees of 1 to 40 nodes erased once from a fresh tree: covers a
// removed node in every position, including one whose successor is its own
// right child.
TEST(Map, EraseEachKeyOfSmallTrees) {
    // Counts how often the special position occurred, so that the test fails if the trees never
    // produce it.
    int successor_is_right_child = 0;
    for (int n = 1; n <= 40; n++) {
        for (int32_t victim = 1; victim <= n; victim++) {
            ordered_map *map = map_create(4, 4, cmp_int32);
            std::map<int32_t, int32_t> ref;
            for (int32_t k = 1; k <= n; k++) {
                insert(map, k, -k);
                ref[k] = -k;
            }
            map_node *node = find(map, victim);
            map_node *right = right_of(node);
            // A right child without a left child is itself the next key: erasing 2 from the tree
            // of 1, 2, 3 finds 3 there. This must be read before map_erase changes the links.
            successor_is_right_child += right && !right->left;
            map_erase(map, &node);
            ref.erase(victim);
            ASSERT_TRUE(tree_matches(map, &ref)) << n << " nodes, erased " << victim;
            map_destroy(map);
        }
    }
    EXPECT_GT(successor_is_right_child, 0);
}

TEST(Map, ErasingTheOnlyNodeEmptiesTheTree) {
    ordered_map *map = map_create(4, 4, cmp_int32);
    insert(map, 7, 70);
    erase(map, 7);
    EXPECT_EQ(map->root, nullptr);
    EXPECT_EQ(map->count, 0u);
    EXPECT_TRUE(insert(map, 7, 71));
    EXPECT_EQ(value_of(find(map, 7)), 71);
    map_destroy(map);
}

TEST(Map, DuplicateKeyIsRefusedAndKeepsTheOldValue) {
    ordered_map *map = map_create(4, 4, cmp_int32);
    for (int32_t k = 0; k < 50; k++) insert(map, k, k);
    EXPECT_FALSE(insert(map, 17, 1000));
    EXPECT_FALSE(insert(map, 0, 1000));
    EXPECT_EQ(value_of(find(map, 17)), 17);
    EXPECT_EQ(value_of(find(map, 0)), 0);
    EXPECT_EQ(map->count, 50u);
    EXPECT_TRUE(tree_is_valid(map));
    map_destroy(map);
}

TEST(Map, MissingKeysAreNotFound) {
    ordered_map *map = map_create(4, 4, cmp_int32);
    EXPECT_EQ(find(map, 3), nullptr);  // empty
    for (int32_t k = 0; k < 100; k += 2) insert(map, k, k);
    for (int32_t k : {-1, 1, 51, 99, 100, INT32_MIN, INT32_MAX}) EXPECT_EQ(find(map, k), nullptr) << k;
    map_destroy(map);
}

// Odd key and value sizes, values that must be aligned for their type, and
// copies independent of the caller's buffers.
TEST(Map, KeysAndValuesAreCopiedAndAligned) {
    struct wide_value {
        void *pointer;
        uint64_t number;
        double real;
    };
    // The keys are three bytes compared as unsigned bytes, first byte first, and memcmp's result
    // is reduced to the map's three values.
    ordered_map *map = map_create(3, sizeof(wide_value), [](const void *a, const void *b) {
        int c = std::memcmp(a, b, 3);
        return c < 0 ? MAP_CMP_LESS : c > 0 ? MAP_CMP_GREATER : MAP_CMP_EQUAL;
    });
    ASSERT_NE(map, nullptr);
    for (int i = 0; i < 200; i++) {
        // The first byte wraps at 256, so insertion is not in key order: i = 6 gives 222 and i = 7
        // gives 3. The second byte alone keeps the 200 keys distinct.
        uint8_t key[3] = {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i), 0x5A};
        wide_value v{&v, 0x0123456789ABCDEFull + i, i * 0.5};
        ASSERT_TRUE(map_insert(map, key, &v));
        // Both buffers are wiped once the entry is in, so a map that kept pointers to them would
        // fail the look-ups below.
        std::memset(key, 0, sizeof key);
        v = {};
    }
    ASSERT_TRUE(tree_is_valid(map));
    for (int i = 0; i < 200; i++) {
        uint8_t key[3] = {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i), 0x5A};
        map_node *node;
        map_find(map, &node, key);
        ASSERT_NE(node, nullptr);
        const auto *v = static_cast<const wide_value *>(node->value);  // needs the alignment
        EXPECT_EQ(v->number, 0x0123456789ABCDEFull + i);
        EXPECT_EQ(v->real, i * 0.5);
    }
    map_destroy(map);
}

TEST(Map, NullValueStoresZeros) {
    ordered_map *map = map_create(4, 37, cmp_int32);
    int32_t key = 5;
    ASSERT_TRUE(map_insert(map, &key, nullptr));
    map_node *node = find(map, 5);
    ASSERT_NE(node, nullptr);
    uint8_t zeros[37] = {};
    EXPECT_EQ(std::memcmp(node->value, zeros, 37), 0);
    map_destroy(map);
}

// A comparator that returns any negative or positive number is read by its sign.
TEST(Map, ComparatorResultsAreReadBySign) {
    ordered_map *map = map_create(4, 4, cmp_int32_difference);
    std::vector<int32_t> keys = keys_in_order(300, SHUFFLED, 9);
    for (int32_t k : keys) ASSERT_TRUE(insert(map, k * 10, k));
    EXPECT_TRUE(tree_is_valid(map));
    for (int32_t k : keys) ASSERT_EQ(value_of(find(map, k * 10)), k);
    for (int32_t k : keys) erase(map, k * 10);
    EXPECT_EQ(map->root, nullptr);
    map_destroy(map);
}

struct create_case {
    uint32_t key_size;
    uint32_t value_size;
    map_comparator cmp;
    bool created;
};

// The limit is on the sum of the two sizes: 0x20000000 + 0x1FFFFFEF is accepted and one byte more
// is refused. A size of zero or a missing comparator is refused as well.
TEST(Map, CreateLimits) {
    const create_case cases[] = {
        {0, 4, cmp_int32, false},
        {4, 0, cmp_int32, false},
        {4, 0x40000000, cmp_int32, false},
        {0x40000000, 4, cmp_int32, false},
        {4, 4, nullptr, false},
        {0x3FFFFFFF, 1, cmp_int32, false},           // sum above 0x3FFFFFEF
        {0x20000000, 0x1FFFFFF0, cmp_int32, false},  // sum 0x3FFFFFF0
        {0x20000000, 0x1FFFFFEF, cmp_int32, true},   // sum 0x3FFFFFEF
        {0x3FFFFFEE, 1, cmp_int32, true},
        {1, 1, cmp_int32, true},
    };
    for (const create_case &c : cases) {
        ordered_map *map = map_create(c.key_size, c.value_size, c.cmp);
        EXPECT_EQ(map != nullptr, c.created) << std::hex << c.key_size << " " << c.value_size;
        if (!map) continue;
        EXPECT_EQ(map->root, nullptr);
        EXPECT_EQ(map->count, 0u);
        EXPECT_EQ(map->key_size, c.key_size);
        EXPECT_EQ(map->value_size, c.value_size);
        map_destroy(map);
    }
}

TEST(Map, NullArgumentsAreRefusedOrIgnored) {
    int32_t key = 1, value = 2;
    EXPECT_FALSE(map_insert(nullptr, &key, &value));
    map_node *node = reinterpret_cast<map_node *>(uintptr_t{0x1});
    map_find(nullptr, &node, &key);
    EXPECT_EQ(node, nullptr);
    map_erase(nullptr, &node);
    map_destroy(nullptr);

    ordered_map *map = map_create(4, 4, cmp_int32);
    EXPECT_FALSE(map_insert(map, nullptr, &value));
    EXPECT_EQ(map->count, 0u);
    map_find(map, nullptr, &key);  // does nothing
    // One entry must be present so that the calls below could do damage; the count and the last
    // look-up show that they did not.
    insert(map, 1, 2);
    node = reinterpret_cast<map_node *>(uintptr_t{0x1});
    map_find(map, &node, nullptr);
    EXPECT_EQ(node, nullptr);
    map_erase(map, nullptr);
    map_erase(map, &node);  // null node
    EXPECT_EQ(map->count, 1u);
    EXPECT_NE(find(map, 1), nullptr);
    map_destroy(map);
}

// Moves the nodes of single-entry maps into a chain of left children, each
// key below its parent's: a tree only built by hand can be this deep.
ordered_map *left_chain(int nodes) {
    ordered_map *map = map_create(4, 4, cmp_int32);
    // link is the slot that takes the next node: first the map's root, then the left field of the
    // node just added.
    map_node **link = &map->root;
    for (int i = 0; i < nodes; i++) {
        ordered_map *single = map_create(4, 4, cmp_int32);
        // Keys fall from 1000, so a new key 0 belongs below the whole chain.
        insert(single, 1000 - i, i);
        *link = single->root;
        link = &single->root->left;
        // The node now belongs to the chain, so the single map must forget it before it is
        // destroyed.
        single->root = nullptr;
        map_destroy(single);
    }
    map->count = nodes;
    return map;
}

TEST(Map, InsertionRefusesANodeSixtyThreeLinksBelowTheRoot) {
    // The root is zero links down and the chain's last node 61, so key 0 lands at 62, the deepest
    // place allowed.
    ordered_map *shallow = left_chain(62);
    EXPECT_TRUE(insert(shallow, 0, 0));  // 62 links down
    EXPECT_EQ(shallow->count, 63u);
    map_destroy(shallow);

    ordered_map *deep = left_chain(63);
    EXPECT_FALSE(insert(deep, 0, 0));
    EXPECT_EQ(deep->count, 63u);
    // The refusal depends on the length of the path, not on the number of nodes, so the same map
    // still takes this key.
    EXPECT_TRUE(insert(deep, 2000, 0));  // one link down, to the right
    map_destroy(deep);
}

// A broken tree found during removal ends the process with the check's text.
struct broken_case {
    // Matched as a regular expression, hence the escaped brackets and dots in the cases.
    const char *text;
    void (*corrupt)(ordered_map *map);  // on the tree of keys 1, 2, 3: all black, root 2
    int32_t erased;
    bool foreign;  // erase a node of another map that has the same key
};

TEST(MapDeathTest, BrokenTreesAbortRemoval) {
    // In the first case key 9 is not in the map, so the search for it ends without a node; in the
    // second key 2 is present, but the node found is not the one passed. Both fail the same check.
    const broken_case cases[] = {
        {"nodep && nodep->node == node", [](ordered_map *) {}, 9, true},
        {"nodep && nodep->node == node", [](ordered_map *) {}, 2, true},
        {"RB_IS_BLACK\\(node\\)", [](ordered_map *m) { m->root->right_red = 1; }, 2, false},  // red, no right child
        {"RB_IS_RED\\(left\\)", [](ordered_map *m) { m->root->right_red = 0; }, 2, false},    // black left child alone
        {"pathp\\[-1\\]\\.cmp == MAP_CMP_LESS", [](ordered_map *m) { right_of(m->root)->right_red |= 1; }, 3, false},
    };
    for (const broken_case &c : cases) {
        ordered_map *map = map_create(4, 4, cmp_int32);
        for (int32_t k = 1; k <= 3; k++) insert(map, k, k);
        ordered_map *other = map_create(4, 4, cmp_int32);
        insert(other, c.erased, 0);
        map_node *victim = c.foreign ? other->root : find(map, c.erased);
        // The statement runs in a child process, so the corruption stays there and the map
        // destroyed below is still sound.
        EXPECT_DEATH(
            {
                c.corrupt(map);
                map_erase(map, &victim);
            },
            c.text);
        map_destroy(other);
        map_destroy(map);
    }
}

}  // namespace

// Left-leaning red-black tree without parent links. Insertion and removal
// record the path from the root in a fixed array on the stack and rebalance
// bottom-up along it. Every node carries its own colour in bit 0 of right_red;
// rotations move links and leave each node's colour bit where it is.
#include "map.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check.h"

namespace {

// A red-black tree with fewer than 2^32 nodes is at most 64 nodes high.
constexpr int MAP_PATH_ENTRIES = 64;
// An insertion whose new node would lie this many links below the root is refused.
constexpr int MAP_MAX_DEPTH = 63;
// Largest key_size or value_size.
constexpr uint32_t MAP_MAX_PART = 0x3FFFFFFF;
// Largest key_size + value_size.
constexpr uint32_t MAP_MAX_PAYLOAD = 0x3FFFFFEF;
// The value's copy is aligned like a malloc'd block, so it can hold any type
// (a 4-byte boundary would misalign pointers and 64-bit integers).
constexpr size_t MAP_VALUE_ALIGN = alignof(std::max_align_t);
// Bit 0 of right_red: the node is red.
constexpr uintptr_t MAP_RED = 1;

static_assert(sizeof(map_node) % MAP_VALUE_ALIGN == 0, "the key's copy, right after the fields, is aligned too");
static_assert(sizeof(map_node) + MAP_VALUE_ALIGN + MAP_MAX_PAYLOAD <= SIZE_MAX,
              "the largest node's size cannot wrap around");

// One step of a recorded path: the node and the comparison (direction) taken there.
struct map_path_entry {
    map_node *node;
    int cmp;
};

bool map_is_red(const map_node *node) { return node && (node->right_red & MAP_RED); }

map_node *map_right(const map_node *node) { return reinterpret_cast<map_node *>(node->right_red & ~MAP_RED); }

void map_set_right(map_node *node, map_node *right) {
    node->right_red = reinterpret_cast<uintptr_t>(right) | (node->right_red & MAP_RED);
}

void map_set_red(map_node *node, bool red) { node->right_red = (node->right_red & ~MAP_RED) | (red ? MAP_RED : 0); }

// A null link counts as black.
#define RB_IS_RED(node) map_is_red(node)
#define RB_IS_BLACK(node) (!map_is_red(node))

size_t map_value_offset(const ordered_map *map) {
    size_t end_of_key = sizeof(map_node) + map->key_size;
    return (end_of_key + MAP_VALUE_ALIGN - 1) / MAP_VALUE_ALIGN * MAP_VALUE_ALIGN;
}

// The comparator's result reduced to LESS, EQUAL or GREATER by its sign.
int map_compare(const ordered_map *map, const void *a, const void *b) {
    int c = map->cmp(a, b);
    return c < 0 ? MAP_CMP_LESS : c > 0 ? MAP_CMP_GREATER : MAP_CMP_EQUAL;
}

// One allocation: the fields, the key's copy, then the value's copy (zeros for a null value).
map_node *map_node_new(const ordered_map *map, const void *key, const void *value) {
    size_t value_offset = map_value_offset(map);
    auto *bytes = static_cast<uint8_t *>(std::malloc(value_offset + map->value_size));
    if (!bytes) return nullptr;
    auto *node = reinterpret_cast<map_node *>(bytes);
    node->key = bytes + sizeof(map_node);
    node->value = bytes + value_offset;
    node->left = nullptr;
    node->right_red = MAP_RED;
    std::memcpy(node->key, key, map->key_size);
    if (value)
        std::memcpy(node->value, value, map->value_size);
    else
        std::memset(node->value, 0, map->value_size);
    return node;
}

map_node *map_rotate_left(map_node *a) {
    map_node *t = map_right(a);
    map_set_right(a, t->left);
    t->left = a;
    return t;
}

map_node *map_rotate_right(map_node *a) {
    map_node *t = a->left;
    a->left = map_right(t);
    map_set_right(t, a);
    return t;
}

// Links t where p's node hung: the root, or the left or right child of the entry above.
void map_put_in_place(ordered_map *rb, map_path_entry *path, map_path_entry *p, map_node *t) {
    if (p == path)
        rb->root = t;
    else if (p[-1].cmp == MAP_CMP_LESS)
        p[-1].node->left = t;
    else
        map_set_right(p[-1].node, t);
}

// Records the path from the root to node, then on through the left children
// of node's right subtree down to its in-order successor. Returns the last
// entry holding a node; *nodep_out is node's own entry.
map_path_entry *map_wind(ordered_map *rb, map_node *node, map_path_entry *path, map_path_entry **nodep_out) {
    map_path_entry *pathp = path;
    map_path_entry *nodep = nullptr;
    pathp->node = rb->root;
    while (pathp->node) {
        map_node *next;
        int c = map_compare(rb, node->key, pathp->node->key);
        if (c == MAP_CMP_LESS) {
            pathp->cmp = MAP_CMP_LESS;
            next = pathp->node->left;
        } else {
            pathp->cmp = MAP_CMP_GREATER;
            next = map_right(pathp->node);
            if (c == MAP_CMP_EQUAL) {
                nodep = pathp;
                for (; next; next = next->left) {
                    CHECK(pathp + 1 < path + MAP_PATH_ENTRIES);
                    (++pathp)->node = next;
                    pathp->cmp = MAP_CMP_LESS;
                }
                break;
            }
        }
        if (!next) break;
        CHECK(pathp + 1 < path + MAP_PATH_ENTRIES);
        (++pathp)->node = next;
    }
    CHECK(nodep && nodep->node == node);
    *nodep_out = nodep;
    return pathp;
}

// Unwinds from the entry above pathp, whose subtree has just lost one black
// node, rotating and recolouring until the black heights agree again.
void map_fix_black_loss(ordered_map *rb, map_path_entry *path, map_path_entry *pathp) {
    for (pathp--; pathp >= path; pathp--) {
        CHECK(pathp->cmp != MAP_CMP_EQUAL);
        map_node *p = pathp->node;
        map_node *c = pathp[1].node;
        if (pathp->cmp == MAP_CMP_LESS) {
            p->left = c;
            map_node *r = map_right(p);
            map_node *rl = r->left;
            if (RB_IS_RED(p)) {
                CHECK((uintptr_t) pathp > (uintptr_t) path);
                if (RB_IS_RED(rl)) {
                    map_set_red(p, false);
                    map_set_right(p, map_rotate_right(r));
                }
                map_put_in_place(rb, path, pathp, map_rotate_left(p));
                return;
            }
            if (RB_IS_RED(rl)) {
                map_set_red(rl, false);
                map_set_right(p, map_rotate_right(r));
                map_put_in_place(rb, path, pathp, map_rotate_left(p));
                return;
            }
            map_set_red(p, true);
            pathp->node = map_rotate_left(p);
            continue;
        }
        map_set_right(p, c);
        map_node *l = p->left;
        if (RB_IS_RED(l)) {
            map_node *leftright = map_right(l);
            map_node *lrl = leftright ? leftright->left : nullptr;
            if (RB_IS_RED(lrl)) {
                map_set_red(lrl, false);
                map_node *u = map_rotate_right(p);
                map_set_right(u, map_rotate_right(p));
                map_put_in_place(rb, path, pathp, map_rotate_left(u));
                return;
            }
            CHECK(leftright);
            map_set_red(leftright, true);
            map_node *t = map_rotate_right(p);
            map_set_red(t, false);
            map_put_in_place(rb, path, pathp, t);
            return;
        }
        map_node *ll = l->left;
        if (RB_IS_RED(p)) {
            if (RB_IS_RED(ll)) {
                map_set_red(p, false);
                map_set_red(l, true);
                map_set_red(ll, false);
                CHECK((uintptr_t) pathp > (uintptr_t) path);
                map_put_in_place(rb, path, pathp, map_rotate_right(p));
                return;
            }
            map_set_red(l, true);
            map_set_red(p, false);
            return;
        }
        if (RB_IS_RED(ll)) {
            map_set_red(ll, false);
            map_put_in_place(rb, path, pathp, map_rotate_right(p));
            return;
        }
        map_set_red(l, true);
    }
    rb->root = path[0].node;
    CHECK(RB_IS_BLACK(rb->root));
}

// Unlinks node from the tree and restores the colour rules; frees nothing.
void map_remove(ordered_map *rb, map_node *node) {
    map_path_entry path[MAP_PATH_ENTRIES];
    map_path_entry *nodep;
    map_path_entry *pathp = map_wind(rb, node, path, &nodep);
    if (pathp->node != node) {
        // Swap node with its successor s: s takes node's place and colour, node
        // takes s's colour at s's old place, a leaf (a black node without a
        // left child has no right child either). When s was node's own right
        // child, s's right link points at itself for a moment; the unwind
        // below replaces it before anything follows it.
        map_node *s = pathp->node;
        bool s_red = RB_IS_RED(s);
        s->left = node->left;
        s->right_red = node->right_red;
        map_set_red(node, s_red);
        nodep->node = s;
        pathp->node = node;
        map_put_in_place(rb, path, nodep, s);
    } else {
        map_node *left = node->left;
        if (left) {
            // No right child: the left child is a red leaf under a black node.
            CHECK(RB_IS_BLACK(node));
            CHECK(RB_IS_RED(left));
            map_set_red(left, false);
            map_put_in_place(rb, path, pathp, left);
            return;
        }
        if (pathp == path) {
            rb->root = nullptr;
            return;
        }
    }
    if (RB_IS_RED(node)) {
        CHECK(pathp[-1].cmp == MAP_CMP_LESS);
        pathp[-1].node->left = nullptr;
        return;
    }
    pathp->node = nullptr;
    map_fix_black_loss(rb, path, pathp);
}

}  // namespace

ordered_map *map_create(uint32_t key_size, uint32_t value_size, map_comparator cmp) {
    if (key_size == 0 || key_size > MAP_MAX_PART || value_size == 0 || value_size > MAP_MAX_PART) return nullptr;
    if (!cmp || key_size + value_size > MAP_MAX_PAYLOAD) return nullptr;
    auto *map = static_cast<ordered_map *>(std::calloc(1, sizeof(ordered_map)));
    if (!map) return nullptr;
    map->key_size = key_size;
    map->value_size = value_size;
    map->cmp = cmp;
    return map;
}

bool map_insert(ordered_map *map, const void *key, const void *value) {
    if (!map || !key) return false;
    map_path_entry path[MAP_PATH_ENTRIES];
    int depth = 0;
    path[0].node = map->root;
    while (path[depth].node) {
        int c = map_compare(map, key, path[depth].node->key);
        if (c == MAP_CMP_EQUAL) return false;
        path[depth].cmp = c;
        map_node *next = c == MAP_CMP_LESS ? path[depth].node->left : map_right(path[depth].node);
        if (++depth >= MAP_MAX_DEPTH) return false;
        path[depth].node = next;
    }
    map_node *node = map_node_new(map, key, value);
    if (!node) return false;
    path[depth].node = node;
    // Back up the path: lean red right links to the left, split 4-nodes by a
    // colour flip, and stop at the first black child.
    for (int i = depth - 1; i >= 0; i--) {
        map_node *cnode = path[i].node;
        map_node *child = path[i + 1].node;
        if (path[i].cmp == MAP_CMP_LESS) {
            cnode->left = child;
            if (RB_IS_BLACK(child)) break;
            if (RB_IS_RED(child->left)) {
                map_set_red(child->left, false);
                cnode = map_rotate_right(cnode);
            }
        } else {
            map_set_right(cnode, child);
            if (RB_IS_BLACK(child)) break;
            if (RB_IS_RED(cnode->left)) {
                map_set_red(cnode->left, false);
                map_set_red(child, false);
                map_set_red(cnode, true);
            } else {
                map_node *t = map_rotate_left(cnode);
                map_set_red(t, RB_IS_RED(cnode));
                map_set_red(cnode, true);
                cnode = t;
            }
        }
        path[i].node = cnode;
    }
    map->root = path[0].node;
    map_set_red(map->root, false);
    map->count++;
    return true;
}

void map_find(ordered_map *map, map_node **out, const void *key) {
    if (!out) return;
    map_node *node = map && key ? map->root : nullptr;
    while (node) {
        int c = map_compare(map, key, node->key);
        if (c == MAP_CMP_EQUAL) break;
        node = c == MAP_CMP_LESS ? node->left : map_right(node);
    }
    *out = node;
}

void map_erase(ordered_map *map, map_node **nodep) {
    if (!map || !nodep || !*nodep || map->count == 0) return;
    map_remove(map, *nodep);
    std::free(*nodep);
    *nodep = nullptr;
    map->count--;
}

void map_destroy(ordered_map *map) {
    if (!map) return;
    // Post-order without recursion: detach and descend into a child until a
    // leaf is reached, free it, then resume at its parent.
    map_node *stack[MAP_PATH_ENTRIES];
    int height = 0;
    if (map->root) stack[height++] = map->root;
    while (height > 0) {
        map_node *node = stack[height - 1];
        map_node *child = node->left ? node->left : map_right(node);
        if (!child) {
            std::free(node);
            height--;
            continue;
        }
        if (node->left)
            node->left = nullptr;
        else
            map_set_right(node, nullptr);
        CHECK(height < MAP_PATH_ENTRIES);
        stack[height++] = child;
    }
    std::free(map);
}

// An ordered map from fixed-size keys to fixed-size values: a left-leaning
// red-black tree without parent links.
#pragma once

#include <cstdint>

inline constexpr int MAP_CMP_LESS = -1;
inline constexpr int MAP_CMP_EQUAL = 0;
inline constexpr int MAP_CMP_GREATER = 1;

using map_comparator = int (*)(const void *a, const void *b);

struct map_node {
    void *key;
    void *value;
    map_node *left;
    uintptr_t right_red;  // right child's address, colour in bit 0 (1 red)
};

struct ordered_map {
    map_node *root;
    uint32_t key_size;
    uint32_t value_size;
    uint32_t count;
    map_comparator cmp;
};

ordered_map *map_create(uint32_t key_size, uint32_t value_size, map_comparator cmp);
bool map_insert(ordered_map *map, const void *key, const void *value);
void map_find(ordered_map *map, map_node **out, const void *key);
void map_erase(ordered_map *map, map_node **nodep);
void map_destroy(ordered_map *map);

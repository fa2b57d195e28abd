// Insert, find and erase of the same random keys in an ordered_map, in a
// std::map, and in a std::map that orders through the same comparator called
// by pointer (what the map's interface costs, apart from the tree). Usage:
// map_bench [keys [runs]]; prints the median nanoseconds per operation of each
// phase and the ratios of ordered_map to both.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "map.h"

namespace {

enum phase { INSERT, FIND, ERASE, PHASE_COUNT };
const char *const PHASE_NAMES[PHASE_COUNT] = {"insert", "find", "erase"};

int cmp_int32(const void *a, const void *b) {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? MAP_CMP_LESS : x > y ? MAP_CMP_GREATER : MAP_CMP_EQUAL;
}

using bench_clock = std::chrono::steady_clock;

double ns_per_op(bench_clock::time_point start, size_t ops) {
    return std::chrono::duration<double, std::nano>(bench_clock::now() - start).count() / ops;
}

// The keys in insertion order, then in look-up order, then in erase order.
struct key_orders {
    std::vector<int32_t> insert, find, erase;
};

key_orders make_keys(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> keys(n);
    // Distinct keys spread over the whole int32 range.
    for (size_t i = 0; i < n; i++) keys[i] = static_cast<int32_t>(i * 2654435761u);
    key_orders k;
    std::shuffle(keys.begin(), keys.end(), rng);
    k.insert = keys;
    std::shuffle(keys.begin(), keys.end(), rng);
    k.find = keys;
    std::shuffle(keys.begin(), keys.end(), rng);
    k.erase = keys;
    return k;
}

// Sum of the values found, so that no look-up can be optimised away.
uint64_t sink;

void run_ordered_map(const key_orders &k, double out[PHASE_COUNT]) {
    ordered_map *map = map_create(4, 4, cmp_int32);
    auto start = bench_clock::now();
    for (int32_t key : k.insert) {
        int32_t value = key ^ 0x5A5A5A5A;
        if (!map_insert(map, &key, &value)) std::abort();
    }
    out[INSERT] = ns_per_op(start, k.insert.size());
    start = bench_clock::now();
    for (int32_t key : k.find) {
        map_node *node;
        map_find(map, &node, &key);
        sink += *static_cast<const uint32_t *>(node->value);
    }
    out[FIND] = ns_per_op(start, k.find.size());
    start = bench_clock::now();
    for (int32_t key : k.erase) {
        map_node *node;
        map_find(map, &node, &key);
        map_erase(map, &node);
    }
    out[ERASE] = ns_per_op(start, k.erase.size());
    if (map->count != 0) std::abort();
    map_destroy(map);
}

// The comparator as std::map wants it, through a pointer the compiler cannot see through.
struct pointer_less {
    map_comparator cmp;
    bool operator()(int32_t a, int32_t b) const { return cmp(&a, &b) == MAP_CMP_LESS; }
};

template <typename Map>
void run_std_map(Map map, const key_orders &k, double out[PHASE_COUNT]) {
    auto start = bench_clock::now();
    for (int32_t key : k.insert)
        if (!map.emplace(key, key ^ 0x5A5A5A5A).second) std::abort();
    out[INSERT] = ns_per_op(start, k.insert.size());
    start = bench_clock::now();
    for (int32_t key : k.find) sink += static_cast<uint32_t>(map.find(key)->second);
    out[FIND] = ns_per_op(start, k.find.size());
    start = bench_clock::now();
    for (int32_t key : k.erase) map.erase(key);
    out[ERASE] = ns_per_op(start, k.erase.size());
    if (!map.empty()) std::abort();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    size_t keys = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 1000000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (keys == 0 || runs <= 0) {
        std::fprintf(stderr, "usage: map_bench [keys [runs]]\n");
        return 1;
    }
    // Set at run time so that the comparator stays an indirect call.
    map_comparator volatile indirect = cmp_int32;
    enum contender { ORDERED_MAP, STD_MAP, STD_MAP_POINTER, CONTENDER_COUNT };
    std::vector<double> times[CONTENDER_COUNT][PHASE_COUNT];
    for (int r = 0; r < runs; r++) {
        key_orders k = make_keys(keys, 1000 + r);
        double t[CONTENDER_COUNT][PHASE_COUNT];
        // Rotate the order so that no contender always meets the allocator in the same state.
        for (int i = 0; i < CONTENDER_COUNT; i++) {
            switch ((r + i) % CONTENDER_COUNT) {
            case ORDERED_MAP: run_ordered_map(k, t[ORDERED_MAP]); break;
            case STD_MAP: run_std_map(std::map<int32_t, int32_t>(), k, t[STD_MAP]); break;
            default:
                run_std_map(std::map<int32_t, int32_t, pointer_less>(pointer_less{indirect}), k, t[STD_MAP_POINTER]);
            }
        }
        for (int c = 0; c < CONTENDER_COUNT; c++)
            for (int p = 0; p < PHASE_COUNT; p++) times[c][p].push_back(t[c][p]);
    }
    std::printf("%zu random int32 keys, %d runs, median ns per operation\n", keys, runs);
    std::printf("%-7s %12s %9s %15s %9s %12s\n", "phase", "ordered_map", "std::map", "std::map(ptr)", "ratio",
                "ratio(ptr)");
    for (int p = 0; p < PHASE_COUNT; p++) {
        double a = median(times[ORDERED_MAP][p]), b = median(times[STD_MAP][p]), c = median(times[STD_MAP_POINTER][p]);
        std::printf("%-7s %12.1f %9.1f %15.1f %9.2f %12.2f\n", PHASE_NAMES[p], a, b, c, a / b, a / c);
    }
    std::fprintf(stderr, "checksum %llu\n", static_cast<unsigned long long>(sink));
    return 0;
}

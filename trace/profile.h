// Where the guest's instructions go: counts by block start, reported with
// the translator's totals and, given a symbol table, by function.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "riscv.h"
#include "symbols.h"

// Rows of each table of the report.
inline constexpr size_t PROFILE_TOP = 50;

struct profile_counts {
    std::unordered_map<uint32_t, uint64_t> by_start;  // instructions run from each entry address
    uint64_t traps;
};

// Adds instructions that ran from the step loop's entry at start.
inline void profile_count(profile_counts *p, uint32_t start, uint64_t instructions) {
    if (instructions) p->by_start[start] += instructions;
}
// Writes the report: totals, the hottest block starts and, when symbols
// holds functions, the hottest functions.
void profile_write(FILE *out, const profile_counts *p, const rv_state *rv, const symbols_table *symbols);

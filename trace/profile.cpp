/*
 * Turns the counts in profile_counts into a text report. profile_write sums them once and hands
 * that total to both tables, so their shares have the same denominator. Each table is ordered by
 * hottest_first and cut at PROFILE_TOP rows, while its heading still gives the full number of
 * rows. The counts are read and never changed.
 */
#include "profile.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

template <typename Key>
std::vector<std::pair<Key, uint64_t>> hottest_first(const std::unordered_map<Key, uint64_t> &counts) {
    std::vector<std::pair<Key, uint64_t>> rows(counts.begin(), counts.end());
    // Ties in the order of the key, so that a report does not depend on hashing.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        // Starts 0x200, 0x100 and 0x80 with counts 9, 7 and 7 come out as 0x200, 0x80, 0x100.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return rows;
}

// A percentage: 25 of 200 gives 12.5. A zero whole gives 0.0 instead of dividing by zero.
double share(uint64_t part, uint64_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; }

// Sums the recorded counts rather than taking cycle_count, so the shares add up to 100% even if
// some cycles were not recorded.
uint64_t total_of(const profile_counts *p) {
    uint64_t total = 0;
    for (const auto &[start, n] : p->by_start) total += n;
    return total;
}

void write_totals(FILE *out, const profile_counts *p, const rv_state *rv) {
    std::fprintf(out, "instructions          %llu\n", (unsigned long long)rv->cycle_count);
    std::fprintf(out, "translations          %llu\n", (unsigned long long)rv->counts.translations);
    std::fprintf(out, "block-map clearings   %llu\n", (unsigned long long)rv->counts.clearings);
    std::fprintf(out, "fence.i flushes       %llu\n", (unsigned long long)rv->counts.flushes);
    std::fprintf(out, "traps                 %llu\n", (unsigned long long)p->traps);
}

void write_blocks(FILE *out, const profile_counts *p, uint64_t total, const symbols_table *symbols) {
    const auto rows = hottest_first(p->by_start);
    std::fprintf(out, "\nblock starts: %zu, the hottest %zu\n", rows.size(), std::min(rows.size(), PROFILE_TOP));
    std::fprintf(out, "%14s %8s  %-8s  %s\n", "instructions", "share", "start", "function");
    for (size_t i = 0; i < rows.size() && i < PROFILE_TOP; i++) {
        const auto &[start, n] = rows[i];
        const std::string where = symbols_describe(symbols, start);
        std::fprintf(out, "%14llu %7.2f%%  %08x%s%s\n", (unsigned long long)n, share(n, total), start,
                     where.empty() ? "" : "  ", where.c_str());
    }
}

// Merges the block starts that lie in one function. A count goes wholly to the function holding
// its start, even if the instructions ran on into another. The key is the name, so different
// functions with the same name share a row.
void write_functions(FILE *out, const profile_counts *p, uint64_t total, const symbols_table *symbols) {
    std::unordered_map<std::string, uint64_t> by_function;
    for (const auto &[start, n] : p->by_start) {
        const symbols_entry *f = symbols_find(symbols, start);
        by_function[f ? f->name : "(no function)"] += n;
    }
    const auto rows = hottest_first(by_function);
    std::fprintf(out, "\nfunctions: %zu, the hottest %zu\n", rows.size(), std::min(rows.size(), PROFILE_TOP));
    std::fprintf(out, "%14s %8s  %s\n", "instructions", "share", "function");
    for (size_t i = 0; i < rows.size() && i < PROFILE_TOP; i++) {
        const auto &[name, n] = rows[i];
        std::fprintf(out, "%14llu %7.2f%%  %s\n", (unsigned long long)n, share(n, total), name.c_str());
    }
}

}  // namespace

void profile_write(FILE *out, const profile_counts *p, const rv_state *rv, const symbols_table *symbols) {
    const uint64_t total = total_of(p);
    write_totals(out, p, rv);
    write_blocks(out, p, total, symbols);
    if (!symbols->functions.empty()) write_functions(out, p, total, symbols);
}

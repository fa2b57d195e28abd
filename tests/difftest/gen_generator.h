// The generator's own parts, shared by its files: the random source, the
// register roles and the generator record. gen_instructions.cpp makes
// operands and single instructions, gen_patterns.cpp the table of short
// patterns, gen_float_patterns.cpp the patterns that need F, and
// gen_program.cpp the control structures and whole programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gen.h"

namespace difftest_gen {

// Register roles. x28..x31 are written only by the structures that own them,
// so random code, and functions called from anywhere, never disturb them.
inline constexpr int REG_DATA = 31;              // middle of the data area, never written
inline constexpr int REG_WALK = 28;              // pointer that walking loops advance
inline constexpr int LOOP_REGS[] = {30, 29};     // loop counters by nesting depth
inline constexpr int MAX_LOOP_DEPTH = 2;
inline constexpr uint32_t STRUCTURE_REGS = 0xF0000000u;
inline constexpr int DATA_HALF = DIFFTEST_DATA_BYTES / 2;

inline constexpr const char *ROUNDING_MODES[] = {"rne", "rtz", "rdn", "rup", "rmm", "dyn"};
inline constexpr const char *AMOS[] = {"amoswap.w", "amoadd.w", "amoxor.w",  "amoand.w", "amoor.w",
                                       "amomin.w",  "amomax.w", "amominu.w", "amomaxu.w"};

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// splitmix64: fixed across platforms, unlike the standard distributions.
// Several draws in one argument list follow the compiler's order of
// evaluation (left to right with clang), so a seed names one program for a
// given compiler.
struct rng {
    uint64_t state;

    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    int range(int lo, int hi) { return lo + int(below(uint32_t(hi - lo + 1))); }  // inclusive
    bool chance(int percent) { return below(100) < uint32_t(percent); }
    template <class T, size_t N>
    const T &pick(const T (&items)[N]) {
        return items[below(N)];
    }
};

// An item of fixed lines.
difftest_item lines(std::vector<std::string> text);
std::string li(int reg, uint32_t v);
// The data area's address plus an offset from x31, for absolute accesses.
std::string data_symbol(int offset);

// The state of one program's generation: the random source, what is left
// to generate, and what the current place may and may not touch.
struct generator {
    rng r;
    difftest_options options;
    int budget = 0;                         // instructions and patterns still to generate
    int next_label = 0;
    uint32_t reserved = STRUCTURE_REGS;     // registers the current code must not write
    int loop_depth = 0;
    int nesting = 0;                        // enclosing structures
    bool in_function = false;
    std::vector<std::string> loop_ends;     // end labels of the enclosing loops
    std::vector<int> function_links;        // link register of each function
    int page_edges = 0;
    int floods = 0;

    std::string label();

    // --- operands ---

    int xdest();
    int xdest_or_zero();
    int xsrc();
    int freg();
    uint32_t value();
    uint32_t float_bits();
    int imm12();
    int shamt();
    uint32_t upper();
    int data_offset(int size);
    int aligned_offset();
    std::string rounding();
    uint32_t fcsr_value();
    std::string branch(const std::string &target);
    std::string branch(const std::string &target, int a, int b);

    // --- single instructions: each is exactly one word ---

    std::string alu_imm();
    std::string alu_reg();
    std::string upper_insn();
    std::string load();
    std::string store();
    std::string nop_form();
    std::string fence();
    std::string amo(int address_reg);
    std::string csr_word();
    std::string float_op();
    std::string word();

    // --- patterns of a few instructions, kept together ---

    // One pattern from the table, among those the options allow.
    difftest_item pattern();
    difftest_item run();

    // --- control flow ---

    difftest_item group_of(int max_items);
    std::vector<difftest_item> block(int max_items);
    difftest_item fixed(std::vector<std::string> text);
    difftest_item if_then();
    difftest_item if_else();
    difftest_item loop();
    difftest_item walk_step(int step);
    difftest_item loop_break();
    difftest_item call();
    difftest_item jump_table();
    difftest_item backward();
    difftest_item patch();
    difftest_item block_flood();
    difftest_item page_edge();
    difftest_item any();
};

// A short pattern: a few instructions kept together.
struct pattern_row {
    const char *name;
    bool needs_float;  // left out of programs without F instructions
    difftest_item (*build)(generator &g);
};

// Every pattern. A seed's draw indexes the rows its options allow, in this
// order, so reordering the rows changes the program a seed names.
std::span<const pattern_row> patterns();

// A kind of single non-control instruction, drawn by word() with its weight
// among the rows the options allow (in this order, as for the patterns).
struct word_row {
    const char *name;
    int weight;
    bool needs_float;  // left out of programs without F instructions
    std::string (*build)(generator &g);
};
std::span<const word_row> words();

// The patterns that need F.
difftest_item float_constant(generator &g);
difftest_item dynamic_rounding(generator &g);
difftest_item flags_from_register(generator &g);
difftest_item integer_round_trip(generator &g);
difftest_item rounding_tie(generator &g);
difftest_item special_operands(generator &g);

}  // namespace difftest_gen

// Execution of translated code: the step loop, the block map and the handler
// protocol that every handler keeps.
//
// A handler does the work of its record and then, as its very last action,
// tail-calls the handler of the record that runs next, so that a block and
// the blocks reached through links run as one chain of calls that returns to
// the step loop once. The cycle count and the program counter travel in the
// handler arguments; they are stored into the hart only where a chain ends,
// before an environment callback and at a trap.
#pragma once

#include <array>
#include <cstdint>

#include "insn.h"
#include "riscv.h"

// Every continuation is a guaranteed tail call, so chains run in constant stack.
#define HANDLER_TAIL_CALL [[clang::musttail]] return
// The shared endings must disappear into the handlers that use them.
#define HANDLER_INLINE [[gnu::always_inline]] inline

// Trap causes raised by the hart.
inline constexpr uint32_t CAUSE_MISALIGNED_FETCH = 0;  // jump or branch target not a multiple of 4
inline constexpr uint32_t CAUSE_ILLEGAL_INSN = 2;      // the decoder refused the word
inline constexpr uint32_t CAUSE_MISALIGNED_LOAD = 4;
inline constexpr uint32_t CAUSE_MISALIGNED_STORE = 6;

// The previous-block record of the step loop (one hart per process).
extern block *prev_block;
extern uint32_t prev_pc;    // where the most recently entered block was entered
extern bool prev_taken;     // outcome of the last conditional branch executed
// A handler about to follow a link leaves the chain instead once the cycle
// count has reached this, so that a loop closed by links returns to the run loop.
extern uint64_t slice_target;

extern const insn_handler handler_table[INSN_KIND_COUNT];

#define EMULATE_DECLARE_HANDLER(e, name, handler, prop) \
    bool handler(rv_state *rv, const ir_record *ir, uint64_t cycle, uint32_t pc);
#define EMULATE_DECLARE_NOTHING(e)
INSN_KINDS(EMULATE_DECLARE_HANDLER, EMULATE_DECLARE_NOTHING)
#undef EMULATE_DECLARE_HANDLER
#undef EMULATE_DECLARE_NOTHING

// Translator state of a new hart: pools, block map and cache. False when the
// pools cannot be created (logged); then nothing is left allocated.
bool rv_translator_init(rv_state *rv);
void rv_translator_free(rv_state *rv);

// Runs the hart until its cycle count has advanced by the slice budget, it
// halts, a handler ends the slice early, or a chain that ran a wfi has
// ended (idle is then set).
void rv_run_slice(rv_state *rv);
// The same with a budget of its own. A budget of 1 runs one block, or what
// is left of one, and follows no link out of it.
void rv_run_cycles(rv_state *rv, uint32_t budget);
// Runs exactly one guest instruction: a block of one record translated
// without the passes, never entered in the block map and released after it
// ran, so a stepped run counts and traps exactly as a normal one and leaves
// the translations of normal runs as they were.
void rv_step(rv_state *rv);
block *find_block(const block_map *map, uint32_t pc);
block *lookup_block(rv_state *rv, uint32_t pc);
void insert_block(block_map *map, block *b);
void clear_block_map(rv_state *rv);
// Translates the block at the hart's PC, runs the passes over it and enters it
// into the block map and cache; null on failure.
block *translate_block(rv_state *rv);

// Slot of the block map probed first for a guest address.
inline uint32_t block_map_hash(uint32_t pc) { return (pc * 0x61C88647u) >> 22; }

// ---- endings shared by the handlers ----

// Stores the cause and trap value into the pair of the current privilege level.
HANDLER_INLINE void trap_record_cause(rv_state *rv, uint32_t cause, uint32_t tval) {
    if (rv->privilege == PRIV_USER || rv->privilege == PRIV_SUPERVISOR) {
        rv->scause = cause;
        rv->stval = tval;
    } else {
        rv->mcause = cause;
        rv->mtval = tval;
    }
}

// The trap step: store count and PC, record the cause, tell the environment,
// stop. Out of line: traps are rare, and a handler that ends in it by a
// sibling call needs no stack frame of its own.
[[gnu::cold]] bool raise_trap(rv_state *rv, uint64_t cycle, uint32_t pc, uint32_t cause, uint32_t tval);

// Leaves the chain: the step loop goes on at next_pc.
HANDLER_INLINE bool chain_leave(rv_state *rv, uint64_t cycle, uint32_t next_pc) {
    rv->cycle_count = cycle;
    rv->PC = next_pc;
    return true;
}

// Enters the block whose first record is `first` without touching prev_pc
// (jalr's target cache), unless the slice is spent.
HANDLER_INLINE bool chain_enter(rv_state *rv, const ir_record *first, uint64_t cycle, uint32_t target) {
    if (cycle >= slice_target) return chain_leave(rv, cycle, target);
    HANDLER_TAIL_CALL first->handler(rv, first, cycle, target);
}

// Follows a link into another block, unless the slice is spent.
HANDLER_INLINE bool chain_follow(rv_state *rv, const ir_record *link, uint64_t cycle, uint32_t target) {
    if (cycle >= slice_target) return chain_leave(rv, cycle, target);
    prev_pc = target;
    HANDLER_TAIL_CALL link->handler(rv, link, cycle, target);
}

// Last-of-block test: the page-cut link of a block that did not end in a
// control transfer, else leave. Out of line, shared by every handler with the
// sequential ending: it is reached at most once per block.
bool chain_block_end(rv_state *rv, const ir_record *ir, uint64_t cycle, uint32_t next_pc);

// Sequential ending: the next record of the block, else the last-of-block test.
HANDLER_INLINE bool chain_next(rv_state *rv, const ir_record *ir, uint64_t cycle, uint32_t next_pc) {
    if (const ir_record *next = ir->next) HANDLER_TAIL_CALL next->handler(rv, next, cycle, next_pc);
    HANDLER_TAIL_CALL chain_block_end(rv, ir, cycle, next_pc);
}

// Ending of fused records: the next record, never a link.
HANDLER_INLINE bool chain_next_in_block(rv_state *rv, const ir_record *ir, uint64_t cycle, uint32_t next_pc) {
    if (const ir_record *next = ir->next) HANDLER_TAIL_CALL next->handler(rv, next, cycle, next_pc);
    return chain_leave(rv, cycle, next_pc);
}

// Callback ending of ECALL and EBREAK: PC at the instruction itself; the
// callback decides where the guest continues.
HANDLER_INLINE bool chain_callback(rv_state *rv, uint64_t cycle, uint32_t insn_pc, void (*hook)(rv_state *)) {
    rv->short_insn = false;
    rv->cycle_count = cycle;
    rv->PC = insn_pc;
    hook(rv);
    return true;
}

// Alignment test of a word (mask 3) or halfword (mask 1) access.
HANDLER_INLINE bool access_misaligned(const rv_state *rv, uint32_t addr, uint32_t mask) {
    return (addr & mask) != 0 && !rv->attr->misaligned_ok;
}

// Guest loads of each width, extended to 32 bits as their kinds say.
inline uint32_t load_lb(rv_state *rv, uint32_t a) { return static_cast<uint32_t>(static_cast<int8_t>(rv->io.read_byte(rv, a))); }
inline uint32_t load_lbu(rv_state *rv, uint32_t a) { return rv->io.read_byte(rv, a); }
inline uint32_t load_lh(rv_state *rv, uint32_t a) { return static_cast<uint32_t>(static_cast<int16_t>(rv->io.read_half(rv, a))); }
inline uint32_t load_lhu(rv_state *rv, uint32_t a) { return rv->io.read_half(rv, a); }
inline uint32_t load_lw(rv_state *rv, uint32_t a) { return rv->io.read_word(rv, a); }

// Guest stores of each width: the low bits of the value.
inline void store_sb(rv_state *rv, uint32_t a, uint32_t v) { rv->io.write_byte(rv, a, static_cast<uint8_t>(v)); }
inline void store_sh(rv_state *rv, uint32_t a, uint32_t v) { rv->io.write_half(rv, a, static_cast<uint16_t>(v)); }
inline void store_sw(rv_state *rv, uint32_t a, uint32_t v) { rv->io.write_word(rv, a, v); }

// ---- translation passes over a freshly translated block ----

// What constant propagation knows at one point of a block: register i holds
// known_value[i] where known[i] is set.
struct known_regs {
    bool known[32];
    int32_t known_value[32];
};

// Constant-propagation rule of each kind 0..97; the remaining slots are null
// (fused kinds arise only after the pass has run).
extern const std::array<propagation_handler, PROPAGATION_TABLE_SIZE> propagation_table;

// Rewrites records whose integer sources are known within the block into
// lui records, and decided branches into jal records.
void propagate_constants(rv_state *rv, block *b);
// Replaces common pairs and runs of records by fused records.
void fuse_block(rv_state *rv, block *b);

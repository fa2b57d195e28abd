// Execution of translated code: the handler protocol that every handler keeps.
//
// A handler does the work of its record and then, as its very last action,
// tail-calls the handler of the record that runs next, so that a block and
// the blocks reached through links run as one chain of calls that returns to
// the step loop once. The cycle count and the program counter travel in the
// handler arguments; they are stored into the hart only where a chain ends,
// before an environment callback and at a trap.
#pragma once

#include <cstdint>
#include <cstring>

#include "emulate_record.h"
#include "riscv.h"

// Every continuation is a guaranteed tail call, so chains run in constant stack.
#define HANDLER_TAIL_CALL [[clang::musttail]] return
// The shared endings must disappear into the handlers that use them.
#define HANDLER_INLINE [[gnu::always_inline]] inline

extern uint32_t prev_pc;    // where the most recently entered block was entered
extern bool prev_taken;     // outcome of the last conditional branch executed
// A handler about to follow a link leaves the chain instead once the cycle
// count has reached this, so that a loop closed by links returns to the run loop.
extern uint64_t slice_target;

// A kind's shape as its row names it: the handler, and where the shape
// folds (emulate_base.h), its operation.
template <insn_handler kind_handler>
struct handler_shape {
    static constexpr insn_handler handler = kind_handler;
};

// The shape of a kind with a handler of its own.
template <insn_handler own_handler>
using own = handler_shape<own_handler>;

// ---- endings shared by the handlers ----

// Stores the cause and trap value into the pair of the current privilege level.
HANDLER_INLINE void trap_record_cause(rv_state *rv, uint32_t cause, uint32_t tval) {
    if (trap_in_supervisor_pair(rv)) {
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
HANDLER_INLINE bool chain_enter(rv_state *rv, const exec_record *first, uint64_t cycle, uint32_t target) {
    if (cycle >= slice_target) return chain_leave(rv, cycle, target);
    HANDLER_TAIL_CALL first->handler(rv, first, cycle, target);
}

// Follows a link into another block, unless the slice is spent.
HANDLER_INLINE bool chain_follow(rv_state *rv, const exec_record *link, uint64_t cycle, uint32_t target) {
    if (cycle >= slice_target) return chain_leave(rv, cycle, target);
    prev_pc = target;
    HANDLER_TAIL_CALL link->handler(rv, link, cycle, target);
}

// The link when it is set, else leave: the ending of jumps and branches.
HANDLER_INLINE bool chain_follow_or_leave(rv_state *rv, const exec_record *link, uint64_t cycle, uint32_t target) {
    if (link) HANDLER_TAIL_CALL chain_follow(rv, link, cycle, target);
    return chain_leave(rv, cycle, target);
}

// End of a block whose last record did not transfer control: the link of a
// cut block, else leave. Out of line, shared by every handler with the
// sequential ending: it is reached at most once per block.
bool chain_block_end(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t next_pc);

// Sequential ending: the next record of the block, which lies right after
// this one, else the end of the block.
HANDLER_INLINE bool chain_next(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t next_pc) {
    if (!ir->last) [[likely]] {
        const exec_record *next = ir + 1;
        HANDLER_TAIL_CALL next->handler(rv, next, cycle, next_pc);
    }
    HANDLER_TAIL_CALL chain_block_end(rv, ir, cycle, next_pc);
}

// Ending of fused records: the next record, never a link. A run's record
// has its members between it and the next: `slots` counts the record and
// them, or is 0 for a run whose record counts its members; a count known
// when compiling keeps the next record's address from waiting for a load.
template <uint32_t slots = 1>
HANDLER_INLINE bool chain_next_in_block(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t next_pc) {
    if (!ir->last) [[likely]] {
        const exec_record *next = ir + (slots ? slots : exec_record_slots(uint32_t(ir->imm_extra)));
        HANDLER_TAIL_CALL next->handler(rv, next, cycle, next_pc);
    }
    return chain_leave(rv, cycle, next_pc);
}

// The links of a record that ends its block and has no members: the slot
// right after it.
HANDLER_INLINE const exec_links *ending_links(const exec_record *ir) {
    return reinterpret_cast<const exec_links *>(ir + 1);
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

// Whether an access at addr must trap as misaligned: its address has bits
// of the alignment mask (3 for a word, 1 for a halfword) set, and the hart
// does not allow misaligned accesses.
HANDLER_INLINE bool misaligned_access_traps(const rv_state *rv, uint32_t addr, uint32_t mask) {
    return (addr & mask) != 0 && !rv->attr->misaligned_ok;
}

// True when the access of n bytes at a lies wholly in the RAM window.
HANDLER_INLINE bool ram_holds(const rv_state *rv, uint32_t a, uint32_t n) {
    return uint64_t(a) + n <= rv->ram.size;
}

// True when a store of n bytes at a may skip the callback: in the window and
// clear of the watched range (one unsigned compare for the overlap).
HANDLER_INLINE bool ram_takes_store(const rv_state *rv, uint32_t a, uint32_t n) {
    return ram_holds(rv, a, n) && a + (n - 1) - rv->ram.watch_base >= rv->ram.watch_size + (n - 1);
}

template <typename T>
HANDLER_INLINE T ram_read(const rv_state *rv, uint32_t a) {
    T v;
    memcpy(&v, rv->ram.base + a, sizeof v);
    return v;
}

template <typename T>
HANDLER_INLINE void ram_write(rv_state *rv, uint32_t a, T v) {
    memcpy(rv->ram.base + a, &v, sizeof v);
}

// The callbacks for accesses outside the window. Out of line and saving every
// register they use, so that a handler's RAM path needs no stack frame.
#define IO_SLOW_PATH [[gnu::noinline, gnu::cold, clang::preserve_most]]
IO_SLOW_PATH uint8_t io_read_byte(rv_state *rv, uint32_t a);
IO_SLOW_PATH uint16_t io_read_half(rv_state *rv, uint32_t a);
IO_SLOW_PATH uint32_t io_read_word(rv_state *rv, uint32_t a);
IO_SLOW_PATH void io_write_byte(rv_state *rv, uint32_t a, uint8_t v);
IO_SLOW_PATH void io_write_half(rv_state *rv, uint32_t a, uint16_t v);
IO_SLOW_PATH void io_write_word(rv_state *rv, uint32_t a, uint32_t v);

// Guest loads of each width, extended to 32 bits as their kinds say: RAM
// directly, everything else through the callbacks.
HANDLER_INLINE uint8_t load_byte(rv_state *rv, uint32_t a) {
    if (ram_holds(rv, a, 1)) [[likely]] return ram_read<uint8_t>(rv, a);
    return io_read_byte(rv, a);
}
HANDLER_INLINE uint16_t load_half(rv_state *rv, uint32_t a) {
    if (ram_holds(rv, a, 2)) [[likely]] return ram_read<uint16_t>(rv, a);
    return io_read_half(rv, a);
}
HANDLER_INLINE uint32_t load_lw(rv_state *rv, uint32_t a) {
    if (ram_holds(rv, a, 4)) [[likely]] return ram_read<uint32_t>(rv, a);
    return io_read_word(rv, a);
}
HANDLER_INLINE uint32_t load_lb(rv_state *rv, uint32_t a) { return static_cast<uint32_t>(static_cast<int8_t>(load_byte(rv, a))); }
HANDLER_INLINE uint32_t load_lbu(rv_state *rv, uint32_t a) { return load_byte(rv, a); }
HANDLER_INLINE uint32_t load_lh(rv_state *rv, uint32_t a) { return static_cast<uint32_t>(static_cast<int16_t>(load_half(rv, a))); }
HANDLER_INLINE uint32_t load_lhu(rv_state *rv, uint32_t a) { return load_half(rv, a); }

// Guest stores of each width: the low bits of the value.
HANDLER_INLINE void store_sb(rv_state *rv, uint32_t a, uint32_t v) {
    if (ram_takes_store(rv, a, 1)) [[likely]] return ram_write(rv, a, static_cast<uint8_t>(v));
    io_write_byte(rv, a, static_cast<uint8_t>(v));
}
HANDLER_INLINE void store_sh(rv_state *rv, uint32_t a, uint32_t v) {
    if (ram_takes_store(rv, a, 2)) [[likely]] return ram_write(rv, a, static_cast<uint16_t>(v));
    io_write_half(rv, a, static_cast<uint16_t>(v));
}
HANDLER_INLINE void store_sw(rv_state *rv, uint32_t a, uint32_t v) {
    if (ram_takes_store(rv, a, 4)) [[likely]] return ram_write(rv, a, v);
    io_write_word(rv, a, v);
}

// Handlers that access memory come in two forms. The common one reaches the
// RAM window inline and needs no stack frame; an access it cannot serve from
// the window sends the record, before any of its effects, to the general form
// out of line, which may call the environment.
template <insn_handler general>
[[gnu::noinline, gnu::cold]] bool run_outside_ram(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL general(rv, ir, cycle, pc);
}

// True when the RAM form must hand an access of n bytes at a to the general one.
HANDLER_INLINE bool leaves_ram(const rv_state *rv, uint32_t a, uint32_t n, bool store) {
    return !(store ? ram_takes_store(rv, a, n) : ram_holds(rv, a, n));
}

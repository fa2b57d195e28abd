// The one path of a record's guest access: its address, the alignment check,
// the RAM window or the general form, and the trap. Every handler whose work
// is one access (the loads and stores of every family, the atomics, the
// fused pairs that load or store, the carried loads) is exec_access of an
// access description; the runs of loads and stores test each member with
// the same two steps.
//
// An access description is a type with:
//   align_mask, store     the access's alignment and whether it writes
//   cause, trap_count     the trap it raises when misaligned, and the
//                         instructions counted up to it
//   before(rv, ir)        effects ahead of the access (idempotent: the
//                         general form runs them again)
//   address(rv, ir)       the guest address
//   run(rv, ir, addr)     the access and its effects
//   next(rv, ir, c, pc)   the ending, from the record's cycle count and address
#pragma once

#include <cstdint>

#include "emulate_align.h"
#include "emulate_handler.h"

using load_operation = uint32_t (*)(rv_state *, uint32_t);
using store_operation = void (*)(rv_state *, uint32_t, uint32_t);

// A record whose work is one access: a misaligned address traps; the RAM
// form (ram_only) serves the access from the window without a stack frame,
// or hands the record, before any of its effects, to the general form.
template <typename Access, bool ram_only = true>
bool exec_access(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    Access::before(rv, ir);
    const uint32_t addr = Access::address(rv, ir);
    if (misaligned_access_traps(rv, addr, Access::align_mask))
        return raise_trap(rv, cycle + Access::trap_count, pc, Access::cause, addr);
    if constexpr (ram_only) {
        if (leaves_ram(rv, addr, Access::align_mask + 1, Access::store)) [[unlikely]]
            HANDLER_TAIL_CALL run_outside_ram<exec_access<Access, false>>(rv, ir, cycle, pc);
    }
    Access::run(rv, ir, addr);
    HANDLER_TAIL_CALL Access::next(rv, ir, cycle, pc);
}

// The shape of the kinds that are one access.
template <typename Access>
struct access_op : handler_shape<exec_access<Access>> {
    using access = Access;
};

// The access of a single instruction at X[rs1] + imm, with the sequential ending.
template <uint32_t mask, bool writes, uint32_t trap_cause = writes ? CAUSE_MISALIGNED_STORE : CAUSE_MISALIGNED_LOAD>
struct single_access {
    static constexpr uint32_t align_mask = mask;
    static constexpr bool store = writes;
    static constexpr uint32_t cause = trap_cause;
    static constexpr uint32_t trap_count = 1;
    HANDLER_INLINE static void before(rv_state *, const exec_record *) {}
    HANDLER_INLINE static uint32_t address(const rv_state *rv, const exec_record *ir) {
        return rv->X[ir->rs1] + static_cast<uint32_t>(ir->imm);
    }
    HANDLER_INLINE static bool next(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
        HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
    }
};

// The write of an integer load: a load into x0 still reads; the value is
// dropped by rewriting X[0].
HANDLER_INLINE void load_write_x(rv_state *rv, uint8_t rd, uint32_t value) {
    rv->X[rd] = value;
    rv->X[0] = 0;
}

template <load_operation load, uint32_t mask>
struct load_access : single_access<mask, false> {
    static constexpr load_operation operation = load;
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        load_write_x(rv, ir->rd, load(rv, addr));
    }
};

template <store_operation write, uint32_t mask>
struct store_access : single_access<mask, true> {
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        write(rv, addr, rv->X[ir->rs2]);
    }
};

using access_lb = load_access<load_lb, BYTE_ALIGN_MASK>;
using access_lh = load_access<load_lh, HALF_ALIGN_MASK>;
using access_lw = load_access<load_lw, WORD_ALIGN_MASK>;
using access_lbu = load_access<load_lbu, BYTE_ALIGN_MASK>;
using access_lhu = load_access<load_lhu, HALF_ALIGN_MASK>;
using access_sb = store_access<store_sb, BYTE_ALIGN_MASK>;
using access_sh = store_access<store_sh, HALF_ALIGN_MASK>;
using access_sw = store_access<store_sw, WORD_ALIGN_MASK>;

// The atomic-memory kinds as accesses: plain read-modify-write sequences (one
// hart, no reservation). The multiply and divide kinds are register_op rows
// on the operations of emulate_muldiv.h.
#pragma once

#include "emulate_memory.h"

// The value an AMO stores, from the old memory word and X[rs2].
using amo_operation = uint32_t (*)(uint32_t old, uint32_t src);

inline uint32_t amo_swap(uint32_t, uint32_t src) { return src; }
inline uint32_t amo_add(uint32_t old, uint32_t src) { return old + src; }
inline uint32_t amo_xor(uint32_t old, uint32_t src) { return old ^ src; }
inline uint32_t amo_and(uint32_t old, uint32_t src) { return old & src; }
inline uint32_t amo_or(uint32_t old, uint32_t src) { return old | src; }
inline uint32_t amo_min(uint32_t old, uint32_t src) { return int32_t(old) < int32_t(src) ? old : src; }
inline uint32_t amo_max(uint32_t old, uint32_t src) { return int32_t(old) > int32_t(src) ? old : src; }
inline uint32_t amo_minu(uint32_t old, uint32_t src) { return old < src ? old : src; }
inline uint32_t amo_maxu(uint32_t old, uint32_t src) { return old > src ? old : src; }

// A word access at X[rs1], no offset.
template <bool writes, uint32_t cause>
struct atomic_access : single_access<WORD_ALIGN_MASK, writes, cause> {
    HANDLER_INLINE static uint32_t address(const rv_state *rv, const exec_record *ir) { return rv->X[ir->rs1]; }
};

// x0 as destination: nothing is read.
struct access_lrw : atomic_access<false, CAUSE_MISALIGNED_LOAD> {
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        if (ir->rd != 0) rv->X[ir->rd] = load_lw(rv, addr);
    }
};

// Always stores and always reports success, with or without a preceding lrw.
struct access_scw : atomic_access<true, CAUSE_MISALIGNED_STORE> {
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        store_sw(rv, addr, rv->X[ir->rs2]);
        rv->X[ir->rd] = 0;
    }
};

// A misaligned address reports the load cause although the instruction also stores.
template <amo_operation combine>
struct access_amo : atomic_access<true, CAUSE_MISALIGNED_LOAD> {
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        const uint32_t old = load_lw(rv, addr);
        const uint32_t src = rv->X[ir->rs2];  // before rd is written: rd may equal rs2
        if (ir->rd != 0) rv->X[ir->rd] = old;
        store_sw(rv, addr, combine(old, src));
    }
};

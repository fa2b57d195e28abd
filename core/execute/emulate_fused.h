// Handlers of the fused kinds: each runs all members of its record in program
// order with the single kinds' operations, counts one cycle per member
// before any work, and ends without ever following a link, except the
// counted loop, which ends as a branch with both links, and the system call,
// which ends in the ECALL callback.
//
// A member access that traps reports the fused record's own address and the
// count of the whole record; the members before it keep their effects.
#pragma once

#include "emulate_alu.h"
#include "emulate_memory.h"

// Members of a fused pair.
inline constexpr uint32_t PAIR = 2;

HANDLER_INLINE uint32_t imm_of(int32_t imm) { return static_cast<uint32_t>(imm); }

// The word access of a fused pair: the whole pair counts, and the pair's ending.
template <bool writes>
struct pair_access : single_access<WORD_ALIGN_MASK, writes> {
    static constexpr uint32_t trap_count = PAIR;
    HANDLER_INLINE static bool next(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
        HANDLER_TAIL_CALL chain_next_in_block(rv, ir, cycle + PAIR, pc + 8);
    }
};

// lui rX + an access at lo(rX): the address is the constant, and the lui's
// write comes first, as a trap of the access keeps it.
template <bool writes>
struct absolute_access : pair_access<writes> {
    HANDLER_INLINE static void before(rv_state *rv, const exec_record *ir) { rv->X[ir->rd] = imm_of(ir->imm); }
    HANDLER_INLINE static uint32_t address(const rv_state *, const exec_record *ir) {
        return alu_add(imm_of(ir->imm), imm_of(ir->imm_extra));
    }
};

// lui rX + lw rs2, lo(rX).
struct access_lui_lw : absolute_access<false> {
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        load_write_x(rv, ir->rs2, load_lw(rv, addr));
    }
};

// lui rX + sw rs1, lo(rX).
struct access_lui_sw : absolute_access<true> {
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        store_sw(rv, addr, rv->X[ir->rs1]);
    }
};

// lw rd, imm(rX) + addi rX, rX, step: load from the old base, then advance it.
struct access_lw_addi : pair_access<false> {
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        load_write_x(rv, ir->rd, load_lw(rv, addr));
        rv->X[ir->rs1] = alu_add(rv->X[ir->rs1], imm_of(ir->imm_extra));
    }
};

bool handle_fuse1(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse2(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse3(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse4(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse5(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse6(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse7(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse8(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse12(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);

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

// ---- runs ----

// The run handlers take the member count as a template argument: 0 reads it
// from the record; 2 to 4 give unrolled handlers of their own.
template <uint32_t count>
HANDLER_INLINE uint32_t members(const exec_record *ir) { return count ? count : static_cast<uint32_t>(ir->imm_extra); }

// Slots of a run's record and members; 0 when only the record tells.
template <uint32_t count>
constexpr uint32_t run_slots = count ? 1 + exec_group_slots(count) : 0;

// The value a member of a run of operations writes to its rd.
using member_operation = uint32_t (*)(const rv_state *rv, const group_entry &e);

HANDLER_INLINE uint32_t lui_member(const rv_state *, const group_entry &e) { return imm_of(e.imm); }
HANDLER_INLINE uint32_t addi_member(const rv_state *rv, const group_entry &e) {
    return alu_add(rv->X[e.rs1], imm_of(e.imm));
}
// slli, srli and srai in any mix; each entry keeps its own kind.
HANDLER_INLINE uint32_t shift_member(const rv_state *rv, const group_entry &e) {
    return alu_shift_imm(e.opcode, rv->X[e.rs1], imm_of(e.imm));
}

// A run of lui, addi or shifts.
template <member_operation op, uint32_t count = 0>
bool exec_operation_run(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    const uint32_t n = members<count>(ir);
    cycle += n;
    for (uint32_t i = 0; i < n; i++) {
        const group_entry &e = exec_group_of(ir)[i];
        rv->X[e.rd] = op(rv, e);
    }
    HANDLER_TAIL_CALL chain_next_in_block<run_slots<count>>(rv, ir, cycle, pc + 4 * n);
}

// The word access of a member of a run of sw or lw.
struct sw_member {
    static constexpr bool store = true;
    static constexpr uint32_t cause = CAUSE_MISALIGNED_STORE;
    HANDLER_INLINE static void run(rv_state *rv, const group_entry &e, uint32_t addr) { store_sw(rv, addr, rv->X[e.rs2]); }
};
struct lw_member {
    static constexpr bool store = false;
    static constexpr uint32_t cause = CAUSE_MISALIGNED_LOAD;
    HANDLER_INLINE static void run(rv_state *rv, const group_entry &e, uint32_t addr) {
        load_write_x(rv, e.rd, load_lw(rv, addr));
    }
};

// The memory runs come in the two forms of the memory handlers. The RAM form
// serves each member from the window; at the first member it cannot serve,
// before that member's effect, it hands on to the general form, which resumes
// there: the hart's run_resume tells it which member.
template <bool ram_only>
HANDLER_INLINE uint32_t run_first_member(const rv_state *rv) {
    return ram_only ? 0 : rv->run_resume;
}

// A run of sw or lw: each member's access takes the steps of exec_access.
template <typename Member, uint32_t count = 0, bool ram_only = true>
bool exec_access_run(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    const uint32_t n = members<count>(ir);
    if (ram_only) cycle += n;
    for (uint32_t i = run_first_member<ram_only>(rv); i < n; i++) {
        const group_entry &e = exec_group_of(ir)[i];
        const uint32_t addr = rv->X[e.rs1] + imm_of(e.imm);
        if (misaligned_access_traps(rv, addr, WORD_ALIGN_MASK)) return raise_trap(rv, cycle, pc, Member::cause, addr);
        if constexpr (ram_only) {
            if (leaves_ram(rv, addr, 4, Member::store)) [[unlikely]] {
                rv->run_resume = i;
                HANDLER_TAIL_CALL run_outside_ram<exec_access_run<Member, count, false>>(rv, ir, cycle, pc);
            }
        }
        Member::run(rv, e, addr);
    }
    HANDLER_TAIL_CALL chain_next_in_block<run_slots<count>>(rv, ir, cycle, pc + 4 * n);
}

// Most members of a run with unrolled handlers of its own.
inline constexpr uint32_t SIZED_RUN_MAX = 4;

// The shape of a run: its handler for any member count and, in `sized`, those
// of 2 to SIZED_RUN_MAX members. A shape with `sized` declares that its
// records have members (kind_has_members).
template <insn_handler any_count, insn_handler... unrolled>
struct run_shape : handler_shape<any_count> {
    static_assert(sizeof...(unrolled) == SIZED_RUN_MAX - 1, "a handler for each count from 2 to SIZED_RUN_MAX");
    static constexpr insn_handler sized[SIZED_RUN_MAX + 1] = {nullptr, nullptr, unrolled...};
};

template <member_operation op>
using operation_run = run_shape<exec_operation_run<op>, exec_operation_run<op, 2>, exec_operation_run<op, 3>,
                                exec_operation_run<op, 4>>;
template <typename Member>
using access_run = run_shape<exec_access_run<Member>, exec_access_run<Member, 2>, exec_access_run<Member, 3>,
                             exec_access_run<Member, 4>>;

bool handle_fuse2(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse6(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse8(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fuse12(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);

// Where a carried operation's second operand comes from, for the carrier's
// imm_extra: the immediate (of an operation, or a load's offset), the
// register rs2, or the whole 32-bit constant of a pair (imm + imm_extra).
enum carried_operand : uint8_t { CARRIED_IMMEDIATE, CARRIED_REGISTER, CARRIED_CONSTANT };

// lui rX + addi rX, rX: a 32-bit constant, which a record after it may carry
// as lui's operation standing for both instructions.
struct constant_pair : handler_shape<handle_fuse8> {
    static constexpr alu_operation carried_operation = alu_constant;
    static constexpr bool immediate = true;
    static constexpr carried_operand operand = CARRIED_CONSTANT;
    static constexpr uint32_t carried_length = PAIR;
};

// addi rX, rs1, imm + bne rX, x0: the branch is the pair's second
// instruction, to its own address + imm_extra.
struct counted_loop_branch {
    HANDLER_INLINE static bool taken(const rv_state *rv, const exec_record *ir) { return branch_ne(rv->X[ir->rd], 0); }
    HANDLER_INLINE static uint32_t branch_pc(uint32_t pc) { return pc + 4; }
    HANDLER_INLINE static uint32_t target(const exec_record *ir, uint32_t pc) {
        return branch_pc(pc) + imm_of(ir->imm_extra);
    }
};

// ---- records that carry the operation before them ----

// The handler of a record of the carrier kind that carries the operation of
// the given kind before it; null for the pairs that have none.
insn_handler carrying_handler(uint16_t operation, uint16_t carrier);
// How a carried operation of the kind travels: where its second operand
// comes from, and the instructions it stands for (2 for fuse8's 32-bit
// constant, else 1).
carried_operand carried_operand_of(uint16_t operation);
uint32_t carried_length(uint16_t operation);

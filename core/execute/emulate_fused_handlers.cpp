// The fused handlers of their own, and the handlers of carrying records and
// of short runs.
#include <algorithm>
#include <array>
#include <iterator>

#include "emulate_base.h"
#include "emulate_fused.h"
#include "emulate_muldiv.h"

// lui rX, imm + add: rs2 = imm + rs1, rs1 read after the lui's write.
bool handle_fuse2(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    cycle += PAIR;
    rv->X[ir->rd] = imm_of(ir->imm);
    rv->X[ir->rs2] = alu_add(imm_of(ir->imm), rv->X[ir->rs1]);
    HANDLER_TAIL_CALL chain_next_in_block(rv, ir, cycle, pc + 8);
}

// li a7, n + ecall: the callback sees a7 set and PC at the ECALL.
bool handle_fuse6(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->X[ir->rd] = imm_of(ir->imm);
    return chain_callback(rv, cycle + PAIR, pc + 4, rv->io.ecall_hook);
}

// lui rX + addi rX, rX: one 32-bit constant.
bool handle_fuse8(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    cycle += PAIR;
    rv->X[ir->rd] = alu_add(imm_of(ir->imm), imm_of(ir->imm_extra));
    HANDLER_TAIL_CALL chain_next_in_block(rv, ir, cycle, pc + 8);
}

// addi rX, rs1, imm + bne rX, x0: the step and test of a counted loop. It ends
// its block, so it has no next record; it follows the link of the side taken.
bool handle_fuse12(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    cycle += PAIR;
    rv->X[ir->rd] = alu_add(rv->X[ir->rs1], imm_of(ir->imm));
    const uint32_t branch_pc = pc + 4;
    if (!branch_record_outcome(branch_ne(rv->X[ir->rd], 0)))
        HANDLER_TAIL_CALL chain_follow_or_leave(rv, ending_links(ir)->fallthrough, cycle, pc + 8);
    const uint32_t target = branch_pc + imm_of(ir->imm_extra);
    if (target & WORD_ALIGN_MASK) return raise_trap(rv, cycle, target, CAUSE_MISALIGNED_FETCH, branch_pc);
    HANDLER_TAIL_CALL chain_follow_or_leave(rv, ending_links(ir)->taken, cycle, target);
}

// ---- records that carry the operation before them ----

namespace {

// The carried operation (never into x0): its second source is its immediate
// or a register.
template <alu_operation op, bool immediate>
HANDLER_INLINE void run_carried(rv_state *rv, const exec_record *ir) {
    const uint32_t second = immediate ? imm_of(ir->imm_extra) : rv->X[ir->imm_extra];
    rv->X[ir->carried_rd] = op(rv->X[ir->carried_rs1], second);
}

// The branch of a record that carries the instructions before it (`carried`
// of them), on the registers as they left them; cycle counts them all.
template <branch_condition taken, uint32_t carried = 1>
HANDLER_INLINE bool carrier_branch(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    const uint32_t branch_pc = pc + 4 * carried;
    if (!branch_record_outcome(taken(rv->X[ir->rs1], rv->X[ir->rs2])))
        HANDLER_TAIL_CALL chain_follow_or_leave(rv, ending_links(ir)->fallthrough, cycle, branch_pc + 4);
    const uint32_t target = pc + imm_of(ir->imm);
    if (target & WORD_ALIGN_MASK) return raise_trap(rv, cycle, target, CAUSE_MISALIGNED_FETCH, branch_pc);
    HANDLER_TAIL_CALL chain_follow_or_leave(rv, ending_links(ir)->taken, cycle, target);
}

// The carried operation, then the branch.
template <alu_operation op, bool immediate, branch_condition taken, uint32_t carried>
bool exec_carrying_branch(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    run_carried<op, immediate>(rv, ir);
    HANDLER_TAIL_CALL carrier_branch<taken, carried>(rv, ir, cycle + carried + 1, pc);
}

// The carried load (never into x0), then the branch. A misaligned load traps
// before the branch; one outside the RAM window goes to the general form
// before any effect.
template <load_operation load, uint32_t mask, branch_condition taken>
struct carried_load : single_access<mask, false> {
    HANDLER_INLINE static uint32_t address(const rv_state *rv, const exec_record *ir) {
        return rv->X[ir->carried_rs1] + imm_of(ir->imm_extra);
    }
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        rv->X[ir->carried_rd] = load(rv, addr);
    }
    HANDLER_INLINE static bool next(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
        HANDLER_TAIL_CALL carrier_branch<taken>(rv, ir, cycle + PAIR, pc);
    }
};

// The carried operation, then the record's own.
template <alu_operation op, bool immediate, alu_operation own, bool own_immediate, uint32_t carried>
bool exec_carrying_operation(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    run_carried<op, immediate>(rv, ir);
    const uint32_t second = own_immediate ? imm_of(ir->imm) : rv->X[ir->rs2];
    rv->X[ir->rd] = own(rv->X[ir->rs1], second);
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + carried + 1, pc + 4 * (carried + 1));
}

// Kinds that carry an operation, in the order of the handler rows: the six
// branches, then the operations.
constexpr uint16_t CARRIERS[] = {INSN_BEQ, INSN_BNE,  INSN_BLT,  INSN_BGE,  INSN_BLTU, INSN_BGEU,
                                 INSN_ADD, INSN_SUB,  INSN_AND,  INSN_OR,   INSN_XOR,  INSN_MUL,
                                 INSN_ADDI, INSN_ANDI, INSN_SLLI, INSN_SRLI};
constexpr size_t CARRIER_COUNT = std::size(CARRIERS);
using carrier_row = std::array<insn_handler, CARRIER_COUNT>;

// Handlers of one carried operation of `carried` instructions in each carrier.
template <alu_operation op, bool immediate, uint32_t carried = 1>
constexpr carrier_row carrying_row = {
    exec_carrying_branch<op, immediate, branch_eq, carried>,
    exec_carrying_branch<op, immediate, branch_ne, carried>,
    exec_carrying_branch<op, immediate, branch_lt, carried>,
    exec_carrying_branch<op, immediate, branch_ge, carried>,
    exec_carrying_branch<op, immediate, branch_ltu, carried>,
    exec_carrying_branch<op, immediate, branch_geu, carried>,
    exec_carrying_operation<op, immediate, alu_add, false, carried>,
    exec_carrying_operation<op, immediate, alu_sub, false, carried>,
    exec_carrying_operation<op, immediate, alu_and, false, carried>,
    exec_carrying_operation<op, immediate, alu_or, false, carried>,
    exec_carrying_operation<op, immediate, alu_xor, false, carried>,
    exec_carrying_operation<op, immediate, muldiv_mul, false, carried>,
    exec_carrying_operation<op, immediate, alu_add, true, carried>,
    exec_carrying_operation<op, immediate, alu_and, true, carried>,
    exec_carrying_operation<op, immediate, alu_sll, true, carried>,
    exec_carrying_operation<op, immediate, alu_srl, true, carried>,
};

// Handlers of one carried load in each carrier: the branches only.
template <load_operation load, uint32_t align_mask>
constexpr carrier_row loading_row = {
    exec_access<carried_load<load, align_mask, branch_eq>>,
    exec_access<carried_load<load, align_mask, branch_ne>>,
    exec_access<carried_load<load, align_mask, branch_lt>>,
    exec_access<carried_load<load, align_mask, branch_ge>>,
    exec_access<carried_load<load, align_mask, branch_ltu>>,
    exec_access<carried_load<load, align_mask, branch_geu>>,
};

// lui, and the 32-bit constant of fuse8, as a carried operation: the
// constant travels as the immediate.
const carrier_row *carrying_row_of(uint16_t operation) {
    switch (operation) {
    case INSN_LUI: return &carrying_row<alu_constant, true>;
    case INSN_FUSE8: return &carrying_row<alu_constant, true, PAIR>;
    case INSN_ADDI: return &carrying_row<alu_add, true>;
    case INSN_ANDI: return &carrying_row<alu_and, true>;
    case INSN_ORI: return &carrying_row<alu_or, true>;
    case INSN_XORI: return &carrying_row<alu_xor, true>;
    case INSN_SLTI: return &carrying_row<alu_slt, true>;
    case INSN_SLTIU: return &carrying_row<alu_sltu, true>;
    case INSN_SLLI: return &carrying_row<alu_sll, true>;
    case INSN_SRLI: return &carrying_row<alu_srl, true>;
    case INSN_SRAI: return &carrying_row<alu_sra, true>;
    case INSN_ADD: return &carrying_row<alu_add, false>;
    case INSN_SUB: return &carrying_row<alu_sub, false>;
    case INSN_AND: return &carrying_row<alu_and, false>;
    case INSN_OR: return &carrying_row<alu_or, false>;
    case INSN_XOR: return &carrying_row<alu_xor, false>;
    case INSN_SLT: return &carrying_row<alu_slt, false>;
    case INSN_SLTU: return &carrying_row<alu_sltu, false>;
    case INSN_MUL: return &carrying_row<muldiv_mul, false>;
    case INSN_LB: return &loading_row<load_lb, BYTE_ALIGN_MASK>;
    case INSN_LH: return &loading_row<load_lh, HALF_ALIGN_MASK>;
    case INSN_LW: return &loading_row<load_lw, WORD_ALIGN_MASK>;
    case INSN_LBU: return &loading_row<load_lbu, BYTE_ALIGN_MASK>;
    case INSN_LHU: return &loading_row<load_lhu, HALF_ALIGN_MASK>;
    default: return nullptr;
    }
}

}  // namespace

bool operation_has_register_source(uint16_t operation) {
    return (operation >= INSN_ADD && operation <= INSN_AND) || operation == INSN_MUL;
}

uint32_t carried_length(uint16_t operation) { return operation == INSN_FUSE8 ? PAIR : 1; }

insn_handler carrying_handler(uint16_t operation, uint16_t carrier) {
    const carrier_row *row = carrying_row_of(operation);
    const uint16_t *at = std::find(std::begin(CARRIERS), std::end(CARRIERS), carrier);
    if (!row || at == std::end(CARRIERS)) return nullptr;
    return (*row)[size_t(at - CARRIERS)];
}

// ---- run records of a few members ----

namespace {

constexpr uint32_t SIZED_RUN_MAX = 4;
// Handlers of the runs of one kind by member count; 0 and 1 unused.
using sized_runs = std::array<insn_handler, SIZED_RUN_MAX + 1>;

template <member_operation op>
constexpr sized_runs operation_runs = {nullptr, nullptr, exec_operation_run<op, 2>, exec_operation_run<op, 3>,
                                       exec_operation_run<op, 4>};
template <typename Member>
constexpr sized_runs access_runs = {nullptr, nullptr, exec_access_run<Member, 2>, exec_access_run<Member, 3>,
                                    exec_access_run<Member, 4>};

const sized_runs *sized_runs_of(uint16_t kind) {
    switch (kind) {
    case INSN_FUSE1: return &operation_runs<lui_member>;
    case INSN_FUSE3: return &access_runs<sw_member>;
    case INSN_FUSE4: return &access_runs<lw_member>;
    case INSN_FUSE5: return &operation_runs<shift_member>;
    case INSN_FUSE7: return &operation_runs<addi_member>;
    default: return nullptr;
    }
}

}  // namespace

insn_handler sized_run_handler(uint16_t kind, uint32_t n) {
    const sized_runs *runs = sized_runs_of(kind);
    return runs && n >= 2 && n <= SIZED_RUN_MAX ? (*runs)[n] : nullptr;
}

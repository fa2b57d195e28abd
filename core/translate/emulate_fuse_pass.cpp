// Macro-op fusion: one walk over a translated block that replaces common
// instruction pairs and runs of like instructions by single fused records.
//
// A pair is fused in place: the leader takes what it needs of its follower,
// which goes back to the record pool. A run gives the leader a group array
// holding a copy of every member. Swallowed records are released at once.
#include "check.h"
#include "emulate_fused.h"
#include "emulate_passes.h"
#include "emulate_table.h"
#include "pool.h"

namespace {

// Most members of one run: a group array's entries.
constexpr uint32_t RUN_MAX = GROUP_CAPACITY;

// ---- repairing the block's list ----

// Takes the record after the leader out of the list and back to the pool.
void swallow_next(rv_state *rv, block *b, ir_record *leader) {
    ir_record *follower = leader->next;
    leader->next = follower->next;
    pool_release(rv->record_pool, follower);
    b->insn_count--;
    if (!leader->next) b->last_record = leader;
}

// ---- run form ----

using kind_test = bool (*)(uint16_t opcode);

bool is_lui(uint16_t op) { return op == INSN_LUI; }
bool is_sw(uint16_t op) { return op == INSN_SW; }
bool is_lw(uint16_t op) { return op == INSN_LW; }
bool is_addi(uint16_t op) { return op == INSN_ADDI; }
bool is_shift_imm(uint16_t op) { return op == INSN_SLLI || op == INSN_SRLI || op == INSN_SRAI; }

// Members of the run the leader starts: the leader and the consecutive
// records of the run's kinds, counted up to one past the largest group.
uint32_t run_length(const ir_record *leader, kind_test member) {
    uint32_t n = 1;
    for (const ir_record *r = leader->next; r && member(r->opcode) && n <= RUN_MAX; r = r->next) n++;
    return n;
}

group_entry entry_of(const ir_record *r) { return {r->imm, r->rd, r->rs1, r->rs2, r->opcode, r->rm}; }

// A run of 2..16 members becomes one record with a group array. A longer run
// is not cut: its first records stay single until at most 16 remain.
void fuse_run(rv_state *rv, block *b, ir_record *leader, kind_test member, uint16_t fused) {
    const uint32_t n = run_length(leader, member);
    if (n < 2 || n > RUN_MAX) return;
    auto *group = static_cast<group_entry *>(pool_alloc(rv->group_pool));
    if (!group) return;
    group[0] = entry_of(leader);
    leader->group = group;
    leader->imm_extra = static_cast<int32_t>(n);
    ir_set_kind(leader, fused);
    for (uint32_t i = 1; i < n; i++) {
        group[i] = entry_of(leader->next);
        swallow_next(rv, b, leader);
    }
}

// ---- pair form: a test of the pair, then the builder ----

// lui rX + add using rX: the add's result is imm + its other source.
bool fits_lui_add(const ir_record *lui, const ir_record *add) { return lui->rd == add->rs1 || lui->rd == add->rs2; }
void build_lui_add(ir_record *lui, const ir_record *add) {
    const uint8_t other = lui->rd == add->rs2 ? add->rs1 : add->rs2;
    lui->rs2 = add->rd;
    lui->rs1 = other;
    ir_set_kind(lui, INSN_FUSE2);
}

// lui rX + addi rX, rX, lo: one constant.
bool fits_lui_addi(const ir_record *lui, const ir_record *addi) {
    return lui->rd != 0 && lui->rd == addi->rs1 && lui->rd == addi->rd;
}
void build_lui_addi(ir_record *lui, const ir_record *addi) {
    lui->imm_extra = addi->imm;
    ir_set_kind(lui, INSN_FUSE8);
}

// lui rX + lui rX: the second constant, as propagation leaves lui rX + addi
// rX, rX, lo once it has folded the addi.
bool fits_lui_lui(const ir_record *first, const ir_record *second) {
    return first->rd != 0 && first->rd == second->rd;
}
void build_lui_lui(ir_record *first, const ir_record *second) {
    first->imm = second->imm;
    first->imm_extra = 0;
    ir_set_kind(first, INSN_FUSE8);
}

// lui rX + lw based on rX: an absolute load.
bool fits_lui_lw(const ir_record *lui, const ir_record *lw) { return lui->rd != 0 && lui->rd == lw->rs1; }
void build_lui_lw(ir_record *lui, const ir_record *lw) {
    lui->imm_extra = lw->imm;
    lui->rs2 = lw->rd;
    ir_set_kind(lui, INSN_FUSE9);
}

// lui rX + sw based on rX of another register: an absolute store.
bool fits_lui_sw(const ir_record *lui, const ir_record *sw) {
    return lui->rd != 0 && lui->rd == sw->rs1 && lui->rd != sw->rs2;
}
void build_lui_sw(ir_record *lui, const ir_record *sw) {
    lui->imm_extra = sw->imm;
    lui->rs1 = sw->rs2;
    ir_set_kind(lui, INSN_FUSE10);
}

// lw + addi advancing its base, when the load does not overwrite the base.
bool fits_lw_addi(const ir_record *lw, const ir_record *addi) {
    return addi->opcode == INSN_ADDI && lw->rs1 == addi->rs1 && lw->rs1 == addi->rd && lw->rs1 != lw->rd;
}
void build_lw_addi(ir_record *lw, const ir_record *addi) {
    lw->imm_extra = addi->imm;
    ir_set_kind(lw, INSN_FUSE11);
}

// li a7, n + ecall: the call number (in a7, where ECALL takes it) travels in imm.
bool fits_syscall(const ir_record *addi, const ir_record *ecall) {
    return addi->rd == REG_A7 && addi->rs1 == 0 && ecall->opcode == INSN_ECALL;
}
void build_syscall(ir_record *addi, const ir_record *) { ir_set_kind(addi, INSN_FUSE6); }

// addi rX + bne rX, x0: a counted loop's step and test.
bool fits_count_loop(const ir_record *addi, const ir_record *bne) {
    return bne->opcode == INSN_BNE && addi->rd != 0 && addi->rd == bne->rs1 && bne->rs2 == 0;
}
void build_count_loop(ir_record *addi, const ir_record *bne) {
    addi->imm_extra = bne->imm;
    ir_set_kind(addi, INSN_FUSE12);
}

// An operation into a register other than x0 + a conditional branch or an
// operation: the follower carries the operation, and its record takes the
// operation's place.
// An operation right before the block's closing branch or ecall is left to
// pair with that instead.
bool fits_carrying(const ir_record *op, const ir_record *follower) {
    if (op->rd == 0 || !carrying_handler(op->opcode, follower->opcode)) return false;
    const ir_record *after = follower->next;
    return insn_is_conditional_branch(follower->opcode) || !after ||
           !(insn_is_conditional_branch(after->opcode) || after->opcode == INSN_ECALL);
}
void build_carrying(ir_record *op, const ir_record *follower) {
    const uint32_t length = carried_length(op->opcode);
    op->carried = op->opcode;
    op->carried_rd = op->rd;
    op->carried_rs1 = op->rs1;
    switch (carried_operand_of(op->opcode)) {
    case CARRIED_IMMEDIATE: op->imm_extra = op->imm; break;
    case CARRIED_REGISTER: op->imm_extra = op->rs2; break;
    case CARRIED_CONSTANT: op->imm_extra += op->imm; break;
    }
    op->rd = follower->rd;
    op->rs1 = follower->rs1;
    op->rs2 = follower->rs2;
    // A branch's target stays pc + imm from the carried operation's address.
    op->imm = insn_is_conditional_branch(follower->opcode) ? follower->imm + int32_t(4 * length) : follower->imm;
    ir_set_kind(op, follower->opcode);
}

using pair_test = bool (*)(const ir_record *leader, const ir_record *follower);
using pair_builder = void (*)(ir_record *leader, const ir_record *follower);

// Fuses the leader with its follower when the pair passes the test.
bool fuse_pair(rv_state *rv, block *b, ir_record *leader, pair_test fits, pair_builder build) {
    if (!fits(leader, leader->next)) return false;
    build(leader, leader->next);
    swallow_next(rv, b, leader);
    return true;
}

// ---- leaders ----

void try_lui(rv_state *rv, block *b, ir_record *lui) {
    switch (lui->next->opcode) {
    case INSN_LUI:
        if (!fuse_pair(rv, b, lui, fits_lui_lui, build_lui_lui)) fuse_run(rv, b, lui, is_lui, INSN_FUSE1);
        break;
    case INSN_LW: fuse_pair(rv, b, lui, fits_lui_lw, build_lui_lw); break;
    case INSN_SW: fuse_pair(rv, b, lui, fits_lui_sw, build_lui_sw); break;
    case INSN_ADDI: fuse_pair(rv, b, lui, fits_lui_addi, build_lui_addi); break;
    case INSN_ADD: fuse_pair(rv, b, lui, fits_lui_add, build_lui_add); break;
    default: break;
    }
}

void try_lw(rv_state *rv, block *b, ir_record *lw) {
    if (!fuse_pair(rv, b, lw, fits_lw_addi, build_lw_addi)) fuse_run(rv, b, lw, is_lw, INSN_FUSE4);
}

void try_addi(rv_state *rv, block *b, ir_record *addi) {
    if (fuse_pair(rv, b, addi, fits_syscall, build_syscall)) return;
    if (fuse_pair(rv, b, addi, fits_count_loop, build_count_loop)) return;
    fuse_run(rv, b, addi, is_addi, INSN_FUSE7);
}

// Tries the record as the leader of a group, by its kind.
void try_leader(rv_state *rv, block *b, ir_record *ir) {
    if (!ir->next) return;
    switch (ir->opcode) {
    case INSN_LUI: try_lui(rv, b, ir); break;
    case INSN_LW: try_lw(rv, b, ir); break;
    case INSN_SW: fuse_run(rv, b, ir, is_sw, INSN_FUSE3); break;
    case INSN_ADDI: try_addi(rv, b, ir); break;
    case INSN_SLLI:
    case INSN_SRLI:
    case INSN_SRAI: fuse_run(rv, b, ir, is_shift_imm, INSN_FUSE5); break;
    default: break;
    }
    // An operation that no group took, or a group that is one (a 32-bit
    // constant): carried by the record after it.
    if ((insn_carry_roles[ir->opcode] & CARRIED) && ir->next) fuse_pair(rv, b, ir, fits_carrying, build_carrying);
}

}  // namespace

// The last record never leads, and a fused record is never revisited: the
// walk moves past each group it forms.
void fuse_block(rv_state *rv, block *b) {
    ir_record *ir = b->first_record;
    for (uint32_t position = 0; position + 1 < b->insn_count; position++) {
        CHECK(ir);
        try_leader(rv, b, ir);
        ir = ir->next;
    }
}

// Constant propagation: one forward pass over a freshly translated block that
// tracks which integer registers hold values known at translation time, turns
// computations on known values into lui records and decided branches into jal
// records. Knowledge never crosses a block boundary.
#include "check.h"
#include "emulate_passes.h"
#include "emulate_table.h"

namespace {

uint32_t value_of(const known_regs *k, uint8_t reg) { return static_cast<uint32_t>(k->known_value[reg]); }

void learn(known_regs *k, uint8_t reg, uint32_t value) {
    k->known[reg] = true;
    k->known_value[reg] = static_cast<int32_t>(value);
}

void forget(known_regs *k, uint8_t reg) { k->known[reg] = false; }

void rewrite(ir_record *ir, uint16_t opcode, int32_t imm) {
    ir_set_kind(ir, opcode);
    ir->imm = imm;
}

// The record now loads the value its computation would have produced.
void become_lui(ir_record *ir, known_regs *k, uint32_t value) {
    rewrite(ir, INSN_LUI, static_cast<int32_t>(value));
    learn(k, ir->rd, value);
}

// Stores, fences, system and floating-point kinds write no integer register
// (or end the block).
void propagate_keep(ir_record *, known_regs *) {}

void propagate_lui(ir_record *ir, known_regs *k) { learn(k, ir->rd, static_cast<uint32_t>(ir->imm)); }

void propagate_auipc(ir_record *ir, known_regs *k) { become_lui(ir, k, ir->pc + static_cast<uint32_t>(ir->imm)); }

// jal and jalr leave their record alone; the link value is known whatever the target.
void propagate_link(ir_record *ir, known_regs *k) {
    if (ir->rd != 0) learn(k, ir->rd, ir->pc + 4);
}

// The folds apply the operation of the kind's row, the one its handler
// executes, so that a folded result and an executed one can never differ.
void propagate_fold_imm(ir_record *ir, known_regs *k) {
    if (k->known[ir->rs1])
        become_lui(ir, k, kind_folds[ir->opcode](value_of(k, ir->rs1), static_cast<uint32_t>(ir->imm)));
    else
        forget(k, ir->rd);
}

void propagate_fold_reg(ir_record *ir, known_regs *k) {
    if (k->known[ir->rs1] && k->known[ir->rs2])
        become_lui(ir, k, kind_folds[ir->opcode](value_of(k, ir->rs1), value_of(k, ir->rs2)));
    else
        forget(k, ir->rd);
}

// A decided branch becomes a jal without a link register to the side it takes.
void propagate_branch(ir_record *ir, known_regs *k) {
    if (!k->known[ir->rs1] || !k->known[ir->rs2]) return;
    const bool taken = kind_conditions[ir->opcode](value_of(k, ir->rs1), value_of(k, ir->rs2));
    rewrite(ir, INSN_JAL, taken ? ir->imm : 4);
}

// Loads and CSR reads: even a destination x0 loses its known value, so that
// nothing after them in the block is folded on x0.
void propagate_forget(ir_record *ir, known_regs *k) { forget(k, ir->rd); }

void propagate_forget_nonzero(ir_record *ir, known_regs *k) {
    if (ir->rd != 0) forget(k, ir->rd);
}

#define PROPAGATION_RULE_KIND(e, name, shape, ending, links, carry, rule) rule,
#define PROPAGATION_RULE_HOLE(e) nullptr,
constexpr propagation_handler rule_by_kind[INSN_KIND_COUNT] = {
    INSN_KINDS(PROPAGATION_RULE_KIND, PROPAGATION_RULE_HOLE)};
#undef PROPAGATION_RULE_KIND
#undef PROPAGATION_RULE_HOLE

// The rules of kinds 0..97 in a table that ends with empty slots.
constexpr std::array<propagation_handler, PROPAGATION_TABLE_SIZE> make_propagation_table() {
    std::array<propagation_handler, PROPAGATION_TABLE_SIZE> table{};
    for (size_t i = 0; i < INSN_RESERVED_98; i++) table[i] = rule_by_kind[i];
    return table;
}

}  // namespace

const std::array<propagation_handler, PROPAGATION_TABLE_SIZE> propagation_table = make_propagation_table();

void propagate_constants(rv_state *rv, block *b) {
    CHECK(rv->X[0] == 0);
    known_regs k{};
    k.known[0] = true;
    ir_record *ir = b->first_record;
    for (uint32_t i = 0; i < b->insn_count; i++, ir = ir->next) propagation_table[ir->opcode](ir, &k);
}

#include "effects.h"

#include <array>
#include <cstring>

#include "disasm.h"
#include "emulate.h"

namespace {

// What a kind stores: nothing, a register (at X[rs1] + imm for the stores,
// at X[rs1] for sc.w) or the word an AMO computed, read back from memory.
enum store_value : uint8_t { STORES_NOTHING, STORES_X, STORES_F, STORES_RESULT };
// When a CSR kind writes its CSR: always, or unless its source (register
// number or immediate) is zero.
enum csr_write : uint8_t { CSR_NEVER, CSR_ALWAYS, CSR_UNLESS_ZERO_SOURCE };

struct effect_row {
    uint8_t store_bytes;
    store_value value;
    bool offset;  // the address is X[rs1] + imm rather than X[rs1]
    csr_write csr;
};

constexpr std::array<effect_row, INSN_KIND_COUNT> effect_rows() {
    std::array<effect_row, INSN_KIND_COUNT> t{};
    t[INSN_SB] = {1, STORES_X, true, CSR_NEVER};
    t[INSN_SH] = {2, STORES_X, true, CSR_NEVER};
    t[INSN_SW] = {4, STORES_X, true, CSR_NEVER};
    t[INSN_FSW] = {4, STORES_F, true, CSR_NEVER};
    t[INSN_SCW] = {4, STORES_X, false, CSR_NEVER};
    for (insn_opcode amo : {INSN_AMOSWAPW, INSN_AMOADDW, INSN_AMOXORW, INSN_AMOANDW, INSN_AMOORW, INSN_AMOMINW,
                            INSN_AMOMAXW, INSN_AMOMINUW, INSN_AMOMAXUW})
        t[amo] = {4, STORES_RESULT, false, CSR_NEVER};
    for (insn_opcode csr : {INSN_CSRRW, INSN_CSRRWI}) t[csr].csr = CSR_ALWAYS;
    for (insn_opcode csr : {INSN_CSRRS, INSN_CSRRC, INSN_CSRRSI, INSN_CSRRCI}) t[csr].csr = CSR_UNLESS_ZERO_SOURCE;
    return t;
}

constexpr std::array<effect_row, INSN_KIND_COUNT> rows = effect_rows();

const effect_row &row_of(const ir_record *ir) { return rows[ir->opcode < INSN_KIND_COUNT ? ir->opcode : INSN_NOP]; }

// Appends `digits` lowercase hexadecimal digits of value.
void append_hex(std::string *line, uint32_t value, int digits) {
    static constexpr char HEX[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *line += HEX[value >> shift & 0xF];
}

// " key=value", the value in eight digits (traces are written at millions of
// lines a second, so without printf).
void append(std::string *line, const char *key, uint32_t value) {
    *line += ' ';
    *line += key;
    *line += '=';
    append_hex(line, value, 8);
}

// The destination as the disassembler's row names it: its first operand,
// 'd' for an integer register (x0 is never written), 'D' for a float one.
void append_destination(std::string *line, const rv_state *rv, const ir_record *ir) {
    const char first = disasm_table[ir->opcode].operands ? disasm_table[ir->opcode].operands[0] : 0;
    const uint32_t rd = ir->rd & 31;
    if (first == 'd' && rd != 0) append(line, RV_INT_REGISTER_NAMES[rd], rv->X[rd]);
    if (first == 'D') append(line, RV_FLOAT_REGISTER_NAMES[rd], rv->F[rd]);
}

// A stored value in as many digits as it has bytes.
void append_store(std::string *line, const rv_state *rv, const effect_row &row, const effects_before &before) {
    uint32_t value = before.value;
    if (row.value == STORES_RESULT) {
        const memory *mem = rv->attr->mem;
        if (!mem || uint64_t(before.address) + 4 > mem->mem_size) return;
        std::memcpy(&value, mem->mem_base + before.address, sizeof value);
    }
    *line += " mem[";
    append_hex(line, before.address, 8);
    *line += "]=";
    append_hex(line, value, 2 * row.store_bytes);
}

void append_csr(std::string *line, rv_state *rv, const ir_record *ir, const effect_row &row) {
    if (row.csr == CSR_UNLESS_ZERO_SOURCE && ir->rs1 == 0) return;
    const uint32_t number = uint32_t(ir->imm);
    const uint32_t *cell = rv_csr_word(rv, number);
    if (!cell) return;
    const char *name = cell == &rv->fcsr ? "fcsr" : disasm_csr_name(number);
    append(line, name, *cell);
}

}  // namespace

effects_before effects_prepare(const rv_state *rv, const ir_record *ir) {
    const effect_row &row = row_of(ir);
    effects_before before = {rv->X[ir->rs1 & 31] + (row.offset ? uint32_t(ir->imm) : 0), 0, rv->fcsr};
    if (row.value == STORES_X) before.value = rv->X[ir->rs2 & 31];
    if (row.value == STORES_F) before.value = rv->F[ir->rs2 & 31];
    return before;
}

void effects_append(std::string *line, rv_state *rv, const ir_record *ir, const effects_before &before) {
    const size_t bare = line->size();
    *line += " ;";
    const effect_row &row = row_of(ir);
    append_destination(line, rv, ir);
    if (row.store_bytes) append_store(line, rv, row, before);
    if (row.csr != CSR_NEVER) append_csr(line, rv, ir, row);
    else if (rv->fcsr != before.fcsr) append(line, "fcsr", rv->fcsr);
    if (line->size() == bare + 2) line->resize(bare);
}

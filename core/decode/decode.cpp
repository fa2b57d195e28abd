#include "decode.h"

#include "check.h"

namespace {

// ---- instruction fields ----

uint8_t field_rd(uint32_t w) { return (w >> 7) & 31; }
uint8_t field_rs1(uint32_t w) { return (w >> 15) & 31; }
uint8_t field_rs2(uint32_t w) { return (w >> 20) & 31; }
uint8_t field_funct3(uint32_t w) { return (w >> 12) & 7; }
uint8_t field_funct7(uint32_t w) { return w >> 25; }
uint8_t field_funct5(uint32_t w) { return w >> 27; }  // also rs3 of the multiply-adds

// ---- immediates, sign-extended ----

int32_t sign_extend(uint32_t value, int bits) {
    uint32_t sign = 1u << (bits - 1);
    return int32_t((value ^ sign) - sign);
}

int32_t imm_i(uint32_t w) { return int32_t(w) >> 20; }

int32_t imm_s(uint32_t w) { return sign_extend(((w >> 20) & 0xFE0) | ((w >> 7) & 0x1F), 12); }

int32_t imm_b(uint32_t w) {
    uint32_t v = ((w >> 19) & 0x1000) | ((w << 4) & 0x800) | ((w >> 20) & 0x7E0) | ((w >> 7) & 0x1E);
    return sign_extend(v, 13);
}

int32_t imm_u(uint32_t w) { return int32_t(w & 0xFFFFF000u); }

int32_t imm_j(uint32_t w) {
    uint32_t v = ((w >> 11) & 0x100000) | (w & 0xFF000) | ((w >> 9) & 0x800) | ((w >> 20) & 0x7FE);
    return sign_extend(v, 21);
}

// Sets the chosen kind; the word is recognised.
bool accept(ir_record *ir, insn_opcode kind) {
    ir->opcode = kind;
    return true;
}

// An instruction whose only effect is writing x0 becomes nop, so that its
// handler never has to protect x0.
bool accept_unless_x0(ir_record *ir, insn_opcode kind) { return accept(ir, ir->rd == 0 ? INSN_NOP : kind); }

// ---- the decoders, one per major opcode ----

bool decode_load(ir_record *ir, uint32_t w) {
    ir->imm = imm_i(w);
    ir->rs1 = field_rs1(w);
    ir->rd = field_rd(w);
    switch (field_funct3(w)) {
    case 0: return accept(ir, INSN_LB);
    case 1: return accept(ir, INSN_LH);
    case 2: return accept(ir, INSN_LW);
    case 4: return accept(ir, INSN_LBU);
    case 5: return accept(ir, INSN_LHU);
    default: return false;
    }
}

bool decode_store(ir_record *ir, uint32_t w) {
    ir->imm = imm_s(w);
    ir->rs2 = field_rs2(w);
    ir->rs1 = field_rs1(w);
    switch (field_funct3(w)) {
    case 0: return accept(ir, INSN_SB);
    case 1: return accept(ir, INSN_SH);
    case 2: return accept(ir, INSN_SW);
    default: return false;
    }
}

bool decode_branch(ir_record *ir, uint32_t w) {
    ir->imm = imm_b(w);
    ir->rs2 = field_rs2(w);
    ir->rs1 = field_rs1(w);
    switch (field_funct3(w)) {
    case 0: return accept(ir, INSN_BEQ);
    case 1: return accept(ir, INSN_BNE);
    case 4: return accept(ir, INSN_BLT);
    case 5: return accept(ir, INSN_BGE);
    case 6: return accept(ir, INSN_BLTU);
    case 7: return accept(ir, INSN_BGEU);
    default: return false;
    }
}

// funct3 is not examined.
bool decode_jalr(ir_record *ir, uint32_t w) {
    ir->imm = imm_i(w);
    ir->rd = field_rd(w);
    ir->rs1 = field_rs1(w);
    return accept(ir, INSN_JALR);
}

bool decode_jal(ir_record *ir, uint32_t w) {
    ir->rd = field_rd(w);
    ir->imm = imm_j(w);
    return accept(ir, INSN_JAL);
}

bool decode_lui(ir_record *ir, uint32_t w) {
    ir->rd = field_rd(w);
    ir->imm = imm_u(w);
    return accept_unless_x0(ir, INSN_LUI);
}

bool decode_auipc(ir_record *ir, uint32_t w) {
    ir->rd = field_rd(w);
    ir->imm = imm_u(w);
    return accept_unless_x0(ir, INSN_AUIPC);
}

// The shift kinds keep bits 31..20 in imm; their handlers use imm & 31.
// Bit 25 would be a sixth shift-amount bit, which RV32 does not have.
bool decode_op_imm(ir_record *ir, uint32_t w) {
    ir->imm = imm_i(w);
    ir->rs1 = field_rs1(w);
    ir->rd = field_rd(w);
    if (ir->rd == 0) return accept(ir, INSN_NOP);
    bool bit25 = (w >> 25) & 1;
    switch (field_funct3(w)) {
    case 0: return accept(ir, INSN_ADDI);
    case 1: return !bit25 && accept(ir, INSN_SLLI);
    case 2: return accept(ir, INSN_SLTI);
    case 3: return accept(ir, INSN_SLTIU);
    case 4: return accept(ir, INSN_XORI);
    case 5:
        if (field_funct7(w) == 0) return accept(ir, INSN_SRLI);
        return !bit25 && accept(ir, INSN_SRAI);
    case 6: return accept(ir, INSN_ORI);
    default: return accept(ir, INSN_ANDI);
    }
}

bool decode_op(ir_record *ir, uint32_t w) {
    ir->rs2 = field_rs2(w);
    ir->rs1 = field_rs1(w);
    ir->rd = field_rd(w);
    if (ir->rd == 0) return accept(ir, INSN_NOP);
    uint8_t funct3 = field_funct3(w);
    switch (field_funct7(w)) {
    case 0x00: {
        static constexpr insn_opcode base[8] = {INSN_ADD, INSN_SLL, INSN_SLT, INSN_SLTU,
                                                INSN_XOR, INSN_SRL, INSN_OR,  INSN_AND};
        return accept(ir, base[funct3]);
    }
    case 0x01: {
        static constexpr insn_opcode mext[8] = {INSN_MUL, INSN_MULH, INSN_MULHSU, INSN_MULHU,
                                                INSN_DIV, INSN_DIVU, INSN_REM,    INSN_REMU};
        return accept(ir, mext[funct3]);
    }
    case 0x20:
        if (funct3 == 0) return accept(ir, INSN_SUB);
        if (funct3 == 5) return accept(ir, INSN_SRA);
        return false;
    default: return false;
    }
}

// The fence's predecessor and successor sets are irrelevant to one hart.
bool decode_misc_mem(ir_record *ir, uint32_t w) {
    switch (field_funct3(w)) {
    case 0: return accept(ir, INSN_FENCE);
    case 1: return accept(ir, INSN_FENCEI);
    default: return false;
    }
}

// funct12 values of the privileged group.
constexpr int32_t FUNCT12_ECALL = 0x000;
constexpr int32_t FUNCT12_EBREAK = 0x001;
constexpr int32_t FUNCT12_WFI = 0x105;
constexpr int32_t FUNCT12_MRET = 0x302;
constexpr uint8_t FUNCT7_SFENCE_VMA = 0x09;
// A CSR instruction with a nonzero source (register or 5-bit immediate)
// may only name a CSR below this number.
constexpr uint32_t CSR_WRITABLE_LIMIT = 0x800;

bool decode_privileged(ir_record *ir, uint32_t w) {
    if (field_funct7(w) == FUNCT7_SFENCE_VMA) return accept(ir, INSN_SFENCEVMA);
    switch (ir->imm) {
    case FUNCT12_WFI: return accept(ir, INSN_WFI);
    case FUNCT12_MRET: return accept(ir, INSN_MRET);
    case FUNCT12_ECALL: return accept(ir, INSN_ECALL);
    case FUNCT12_EBREAK: return accept(ir, INSN_EBREAK);
    default: return false;  // uret, sret, hret and the rest
    }
}

bool decode_system(ir_record *ir, uint32_t w) {
    ir->rd = field_rd(w);
    ir->imm = imm_i(w);
    ir->rs1 = field_rs1(w);
    uint8_t funct3 = field_funct3(w);
    if (funct3 == 0) return decode_privileged(ir, w);
    if (funct3 == 4) return false;
    uint32_t csr = uint32_t(ir->imm) & 0xFFF;
    if (ir->rs1 != 0 && csr >= CSR_WRITABLE_LIMIT) return false;
    // funct3 0 is the privileged group and 4 no instruction.
    static constexpr insn_opcode csr_kinds[8] = {INSN_NOP,   INSN_CSRRW,  INSN_CSRRS,  INSN_CSRRC,
                                                 INSN_NOP,   INSN_CSRRWI, INSN_CSRRSI, INSN_CSRRCI};
    return accept(ir, csr_kinds[funct3]);
}

// The width (funct3) and the ordering bits aq, rl are not examined.
bool decode_amo(ir_record *ir, uint32_t w) {
    ir->rs2 = field_rs2(w);
    ir->rs1 = field_rs1(w);
    ir->rd = field_rd(w);
    switch (field_funct5(w)) {
    case 0: return accept(ir, INSN_AMOADDW);
    case 1: return accept(ir, INSN_AMOSWAPW);
    case 2: return accept(ir, INSN_LRW);
    case 3: return accept(ir, INSN_SCW);
    case 4: return accept(ir, INSN_AMOXORW);
    case 8: return accept(ir, INSN_AMOORW);
    case 12: return accept(ir, INSN_AMOANDW);
    case 16: return accept(ir, INSN_AMOMINW);
    case 20: return accept(ir, INSN_AMOMAXW);
    case 24: return accept(ir, INSN_AMOMINUW);
    case 28: return accept(ir, INSN_AMOMAXUW);
    default: return false;
    }
}

// funct3 (the width) is not examined.
bool decode_load_fp(ir_record *ir, uint32_t w) {
    ir->imm = imm_i(w);
    ir->rd = field_rd(w);
    ir->rs1 = field_rs1(w);
    return accept(ir, INSN_FLW);
}

bool decode_store_fp(ir_record *ir, uint32_t w) {
    ir->imm = imm_s(w);
    ir->rs1 = field_rs1(w);
    ir->rs2 = field_rs2(w);
    return accept(ir, INSN_FSW);
}

// One decoder serves the four multiply-add opcodes, whose bits 3..2 pick the
// kind; the format field (bits 26..25) is not examined. rs3 travels in imm.
bool decode_fmadd(ir_record *ir, uint32_t w) {
    ir->rd = field_rd(w);
    ir->rs1 = field_rs1(w);
    ir->rs2 = field_rs2(w);
    ir->rm = field_funct3(w);
    ir->imm = field_funct5(w);
    static constexpr insn_opcode kinds[4] = {INSN_FMADDS, INSN_FMSUBS, INSN_FNMSUBS, INSN_FNMADDS};
    return accept(ir, kinds[(w >> 2) & 3]);
}

// Picks kinds[selector], refusing a selector beyond the list.
template <size_t N>
bool accept_variant(ir_record *ir, const insn_opcode (&kinds)[N], unsigned selector) {
    return selector < N && accept(ir, kinds[selector]);
}

// Only single-precision forms exist; every other funct7 (the double forms
// among them) is refused.
bool decode_op_fp(ir_record *ir, uint32_t w) {
    ir->rm = field_funct3(w);
    ir->rs2 = field_rs2(w);
    ir->rs1 = field_rs1(w);
    ir->rd = field_rd(w);
    static constexpr insn_opcode sign_injection[] = {INSN_FSGNJS, INSN_FSGNJNS, INSN_FSGNJXS};
    static constexpr insn_opcode min_max[] = {INSN_FMINS, INSN_FMAXS};
    static constexpr insn_opcode compare[] = {INSN_FLES, INSN_FLTS, INSN_FEQS};
    static constexpr insn_opcode to_int[] = {INSN_FCVTWS, INSN_FCVTWUS};
    static constexpr insn_opcode from_int[] = {INSN_FCVTSW, INSN_FCVTSWU};
    static constexpr insn_opcode move_classify[] = {INSN_FMVXW, INSN_FCLASSS};
    switch (field_funct7(w)) {
    case 0x00: return accept(ir, INSN_FADDS);
    case 0x04: return accept(ir, INSN_FSUBS);
    case 0x08: return accept(ir, INSN_FMULS);
    case 0x0C: return accept(ir, INSN_FDIVS);
    case 0x2C: return accept(ir, INSN_FSQRTS);
    case 0x10: return accept_variant(ir, sign_injection, ir->rm);
    case 0x14: return accept_variant(ir, min_max, ir->rm);
    case 0x50: return accept_variant(ir, compare, ir->rm);
    case 0x60: return accept_variant(ir, to_int, ir->rs2);
    case 0x68: return accept_variant(ir, from_int, ir->rs2);
    case 0x70: return accept_variant(ir, move_classify, ir->rm);
    case 0x78: return accept(ir, INSN_FMVWX);
    default: return false;
    }
}

// Custom, 64-bit-only, reserved and longer-encoding opcodes.
bool decode_reject(ir_record *, uint32_t) { return false; }

}  // namespace

const insn_decoder decode_table[32] = {
    decode_load,    decode_load_fp,  decode_reject,   decode_misc_mem,  // 0..3
    decode_op_imm,  decode_auipc,    decode_reject,   decode_reject,    // 4..7
    decode_store,   decode_store_fp, decode_reject,   decode_amo,       // 8..11
    decode_op,      decode_lui,      decode_reject,   decode_reject,    // 12..15
    decode_fmadd,   decode_fmadd,    decode_fmadd,    decode_fmadd,     // 16..19
    decode_op_fp,   decode_reject,   decode_reject,   decode_reject,    // 20..23
    decode_branch,  decode_jalr,     decode_reject,   decode_jal,       // 24..27
    decode_system,  decode_reject,   decode_reject,   decode_reject,    // 28..31
};

// Bits 1..0 are not examined: there are no compressed instructions, and a
// word with other low bits is decoded by its bits 6..2 like any other.
bool decode_insn(ir_record *ir, uint32_t word) {
    CHECK(ir);
    return decode_table[(word >> 2) & 31](ir, word);
}

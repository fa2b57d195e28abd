// Handlers of the multiply/divide and atomic-memory instructions. The atomics
// are plain read-modify-write sequences: one hart, no reservation.
#include "emulate.h"
#include "emulate_align.h"
#include "emulate_muldiv.h"

#define MULDIV_HANDLER(handler, operation)                                      \
    bool handler(rv_state *rv, const ir_record *ir, uint64_t cycle, uint32_t pc) { \
        rv->X[ir->rd] = operation(rv->X[ir->rs1], rv->X[ir->rs2]);              \
        HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);                \
    }

MULDIV_HANDLER(handle_mul, muldiv_mul)
MULDIV_HANDLER(handle_mulh, muldiv_mulh)
MULDIV_HANDLER(handle_mulhsu, muldiv_mulhsu)
MULDIV_HANDLER(handle_mulhu, muldiv_mulhu)
MULDIV_HANDLER(handle_div, muldiv_div)
MULDIV_HANDLER(handle_divu, muldiv_divu)
MULDIV_HANDLER(handle_rem, muldiv_rem)
MULDIV_HANDLER(handle_remu, muldiv_remu)

#undef MULDIV_HANDLER

bool handle_lrw(rv_state *rv, const ir_record *ir, uint64_t cycle, uint32_t pc) {
    cycle += 1;
    uint32_t a = rv->X[ir->rs1];
    if (word_misaligned(rv, a)) return raise_trap(rv, cycle, pc, CAUSE_MISALIGNED_LOAD, a);
    if (ir->rd != 0) rv->X[ir->rd] = rv->io.read_word(rv, a);
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle, pc + 4);
}

// Always stores and always reports success, with or without a preceding lrw.
bool handle_scw(rv_state *rv, const ir_record *ir, uint64_t cycle, uint32_t pc) {
    cycle += 1;
    uint32_t a = rv->X[ir->rs1];
    if (word_misaligned(rv, a)) return raise_trap(rv, cycle, pc, CAUSE_MISALIGNED_STORE, a);
    rv->io.write_word(rv, a, rv->X[ir->rs2]);
    rv->X[ir->rd] = 0;
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle, pc + 4);
}

namespace {

HANDLER_INLINE uint32_t amo_combine(uint16_t opcode, uint32_t old, uint32_t src) {
    switch (opcode) {
    case INSN_AMOSWAPW: return src;
    case INSN_AMOADDW: return old + src;
    case INSN_AMOXORW: return old ^ src;
    case INSN_AMOANDW: return old & src;
    case INSN_AMOORW: return old | src;
    case INSN_AMOMINW: return int32_t(old) < int32_t(src) ? old : src;
    case INSN_AMOMAXW: return int32_t(old) > int32_t(src) ? old : src;
    case INSN_AMOMINUW: return old < src ? old : src;
    case INSN_AMOMAXUW: return old > src ? old : src;
    default: return old;
    }
}

}  // namespace

// The nine AMOs. A misaligned address reports the load cause although the
// instruction also stores.
bool handle_amo(rv_state *rv, const ir_record *ir, uint64_t cycle, uint32_t pc) {
    cycle += 1;
    uint32_t a = rv->X[ir->rs1];
    if (word_misaligned(rv, a)) return raise_trap(rv, cycle, pc, CAUSE_MISALIGNED_LOAD, a);
    uint32_t old = rv->io.read_word(rv, a);
    uint32_t src = rv->X[ir->rs2];  // before rd is written: rd may equal rs2
    if (ir->rd != 0) rv->X[ir->rd] = old;
    rv->io.write_word(rv, a, amo_combine(ir->opcode, old, src));
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle, pc + 4);
}

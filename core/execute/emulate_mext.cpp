// Handlers of the multiply/divide and atomic-memory instructions. The atomics
// are plain read-modify-write sequences: one hart, no reservation.
#include "emulate_align.h"
#include "emulate_handler.h"
#include "emulate_muldiv.h"

// Executes multiply, divide and atomic word records directly on the hart's registers and guest
// memory. The multiply and divide handlers share one body that differs only in the operation
// applied to X[rs1] and X[rs2]. Each atomic has a RAM form, entered first, which checks alignment
// and then either finishes the access in the window or restarts the record in its general form,
// where callbacks may run. A completed record passes cycle + 1 and pc + 4 to chain_next; a
// misaligned one ends the chain in raise_trap.
#define MULDIV_HANDLER(handler, operation)                                      \
    bool handler(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) { \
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

namespace {

// x0 as destination: nothing is read.
template <bool ram_only = true>
bool exec_lrw(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    const uint32_t a = rv->X[ir->rs1];
    if (word_misaligned(rv, a)) return raise_trap(rv, cycle + 1, pc, CAUSE_MISALIGNED_LOAD, a);
    if constexpr (ram_only) {
        // The cycle count and pc go over unchanged because the general form runs the whole record
        // again and adds the instruction itself.
        if (leaves_ram(rv, a, 4, false)) [[unlikely]] HANDLER_TAIL_CALL run_outside_ram<exec_lrw<false>>(rv, ir, cycle, pc);
    }
    if (ir->rd != 0) rv->X[ir->rd] = load_lw(rv, a);
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

// Always stores and always reports success, with or without a preceding lrw.
template <bool ram_only = true>
bool exec_scw(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    const uint32_t a = rv->X[ir->rs1];
    if (word_misaligned(rv, a)) return raise_trap(rv, cycle + 1, pc, CAUSE_MISALIGNED_STORE, a);
    if constexpr (ram_only) {
        if (leaves_ram(rv, a, 4, true)) [[unlikely]] HANDLER_TAIL_CALL run_outside_ram<exec_scw<false>>(rv, ir, cycle, pc);
    }
    store_sw(rv, a, rv->X[ir->rs2]);
    // Needs no x0 guard, since the value written is 0 anyway.
    rv->X[ir->rd] = 0;
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

}  // namespace

bool handle_lrw(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_lrw(rv, ir, cycle, pc);
}

bool handle_scw(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_scw(rv, ir, cycle, pc);
}

namespace {

// Signedness matters only for min and max: with old 0xFFFFFFFF and src 1, AMOMINW keeps 0xFFFFFFFF
// (-1) while AMOMINUW gives 1. Any other opcode leaves the memory word as it was.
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

namespace {

// A misaligned address reports the load cause although the instruction also stores.
template <bool ram_only = true>
bool exec_amo(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    const uint32_t a = rv->X[ir->rs1];
    if (word_misaligned(rv, a)) return raise_trap(rv, cycle + 1, pc, CAUSE_MISALIGNED_LOAD, a);
    if constexpr (ram_only) {
        // The store test includes the window test, so passing it covers the load as well. A word
        // in the watched range fails it: the general form then still loads from RAM, but stores
        // through the callback.
        if (leaves_ram(rv, a, 4, true)) [[unlikely]] HANDLER_TAIL_CALL run_outside_ram<exec_amo<false>>(rv, ir, cycle, pc);
    }
    const uint32_t old = load_lw(rv, a);
    const uint32_t src = rv->X[ir->rs2];  // before rd is written: rd may equal rs2
    // The address is already held in a, so the store below hits the right word even when rd equals
    // rs1.
    if (ir->rd != 0) rv->X[ir->rd] = old;
    store_sw(rv, a, amo_combine(ir->opcode, old, src));
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + 1, pc + 4);
}

}  // namespace

// The nine AMOs.
bool handle_amo(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    HANDLER_TAIL_CALL exec_amo(rv, ir, cycle, pc);
}

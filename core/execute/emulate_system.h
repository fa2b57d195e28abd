// The hart's control and status registers as the CSR instructions see them,
// the host clock behind the time counter, and the shapes of the CSR and
// system kinds.
#pragma once

#include <cstdint>

#include "emulate_handler.h"
#include "riscv.h"

// CSR numbers with storage or special behaviour (the low 12 bits of the field).
inline constexpr uint32_t CSR_NUMBER_MASK = 0xFFF;
inline constexpr uint32_t CSR_FFLAGS = 0x001;      // view of fcsr's bits 4..0 on read
inline constexpr uint32_t CSR_FCSR = 0x003;
inline constexpr uint32_t CSR_SSTATUS = 0x100;
inline constexpr uint32_t CSR_SIE = 0x104;
inline constexpr uint32_t CSR_STVEC = 0x105;
inline constexpr uint32_t CSR_SCOUNTEREN = 0x106;
inline constexpr uint32_t CSR_SSCRATCH = 0x140;
inline constexpr uint32_t CSR_SEPC = 0x141;
inline constexpr uint32_t CSR_SCAUSE = 0x142;
inline constexpr uint32_t CSR_STVAL = 0x143;
inline constexpr uint32_t CSR_SIP = 0x144;
inline constexpr uint32_t CSR_SATP = 0x180;
inline constexpr uint32_t CSR_MSTATUS = 0x300;
inline constexpr uint32_t CSR_MISA = 0x301;
inline constexpr uint32_t CSR_MEDELEG = 0x302;
inline constexpr uint32_t CSR_MIDELEG = 0x303;
inline constexpr uint32_t CSR_MTVEC = 0x305;
inline constexpr uint32_t CSR_MSCRATCH = 0x340;
inline constexpr uint32_t CSR_MEPC = 0x341;
inline constexpr uint32_t CSR_MCAUSE = 0x342;
inline constexpr uint32_t CSR_MTVAL = 0x343;
inline constexpr uint32_t CSR_MIP = 0x344;
inline constexpr uint32_t CSR_CYCLE = 0xC00;       // low word of the instruction count
inline constexpr uint32_t CSR_TIME = 0xC01;        // low word of the microsecond clock
inline constexpr uint32_t CSR_INSTRET = 0xC02;     // the same count as cycle
inline constexpr uint32_t CSR_CYCLEH = 0xC80;
inline constexpr uint32_t CSR_TIMEH = 0xC81;
inline constexpr uint32_t CSR_INSTRETH = 0xC82;

// mstatus fields used by mret.
inline constexpr uint32_t MSTATUS_MIE = 1u << 3;    // machine interrupt enable
inline constexpr uint32_t MSTATUS_MPIE = 1u << 7;   // previous MIE
inline constexpr uint32_t MSTATUS_MPP_SHIFT = 11;   // previous privilege, bits 12..11
inline constexpr uint32_t MSTATUS_MPP = 3u << MSTATUS_MPP_SHIFT;

// A CSR's storage: a 32-bit field of the hart, or one half of a 64-bit counter,
// hence allowed to alias it.
typedef uint32_t csr_cell __attribute__((may_alias));

// The cell behind a CSR number (only its low 12 bits count), or null when the
// number has no storage. Time and timeh refresh time_us from the clock first.
csr_cell *csr_storage(rv_state *rv, uint32_t number);

enum csr_update { CSR_WRITE, CSR_SET, CSR_CLEAR };

// A CSR kind: its operand (X[rs1], or the 5-bit immediate in rs1) and its update.
struct csr_access {
    bool immediate;
    csr_update update;
};
inline constexpr csr_access CSR_RW = {false, CSR_WRITE};
inline constexpr csr_access CSR_RS = {false, CSR_SET};
inline constexpr csr_access CSR_RC = {false, CSR_CLEAR};
inline constexpr csr_access CSR_RWI = {true, CSR_WRITE};
inline constexpr csr_access CSR_RSI = {true, CSR_SET};
inline constexpr csr_access CSR_RCI = {true, CSR_CLEAR};

// Reads the CSR named by the record into rd and updates it with v, always,
// even when v is 0; cycle counts the instruction itself.
void csr_execute(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t v, csr_update update);

// csrrw is block-ending, so its sequential ending never follows a link.
template <const csr_access &Access>
bool exec_csr(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    cycle += 1;
    csr_execute(rv, ir, cycle, Access.immediate ? ir->rs1 : rv->X[ir->rs1], Access.update);
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle, pc + 4);
}

template <const csr_access &Access>
using csr_op = handler_shape<exec_csr<Access>>;

bool handle_ecall(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_ebreak(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_mret(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_wfi(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_sfencevma(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
bool handle_fencei(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);
// uret and hret, which the decoder never produces: the chain stops.
bool handle_unproduced(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);

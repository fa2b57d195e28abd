// CSR storage, the time source, the CSR instructions and the system instructions.
#include "emulate_system.h"

#include <bit>

#include "clock.h"
#include "emulate.h"

static_assert(std::endian::native == std::endian::little, "counter halves are addressed as the words of a uint64");

namespace {

uint64_t monotonic_ms() { return clock_monotonic_ns() / CLOCK_NS_PER_MS; }

// Milliseconds since the program started. The standard clock() counts CPU
// time at a host-defined rate, so the monotonic wall clock is used instead.
uint64_t elapsed_ms() {
    static const uint64_t start_ms = monotonic_ms();
    return monotonic_ms() - start_ms;
}

// Fixes the start at static initialisation rather than at the first read.
[[maybe_unused]] const uint64_t program_start_captured = elapsed_ms();

csr_cell *low_word(uint64_t *counter) { return reinterpret_cast<csr_cell *>(counter); }
csr_cell *high_word(uint64_t *counter) { return reinterpret_cast<csr_cell *>(counter) + 1; }

void refresh_time(rv_state *rv) {
    host_time now = csr_time_source();
    rv->time_us = now.seconds * 1000000 + now.microseconds;
}

bool csr_is_counter(uint32_t number) {
    switch (number) {
    case CSR_CYCLE: case CSR_TIME: case CSR_INSTRET:
    case CSR_CYCLEH: case CSR_TIMEH: case CSR_INSTRETH:
        return true;
    default:
        return false;
    }
}

HANDLER_INLINE uint32_t csr_updated(csr_update update, uint32_t value, uint32_t v) {
    switch (update) {
    case CSR_WRITE: return v;
    case CSR_SET: return value | v;
    case CSR_CLEAR: return value & ~v;
    }
    return value;
}

}  // namespace

// fflags reads as bits 4..0 of fcsr but is written as the whole fcsr.
void csr_execute(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t v, csr_update update) {
    uint32_t number = uint32_t(ir->imm) & CSR_NUMBER_MASK;
    // The counters read the count carried by the chain, this instruction included.
    if (csr_is_counter(number)) rv->cycle_count = cycle;
    uint32_t old = 0;
    if (csr_cell *cell = csr_storage(rv, number)) {
        uint32_t value = *cell;
        old = number == CSR_FFLAGS ? value & FFLAGS_MASK : value;
        *cell = csr_updated(update, value, v);
    }
    if (ir->rd != 0) rv->X[ir->rd] = old;
}

const uint32_t *rv_csr_word(rv_state *rv, uint32_t number) { return csr_storage(rv, number); }

host_time (*csr_time_source)() = host_time_now;

host_time host_time_now() {
    uint64_t ticks = elapsed_ms();
    return {ticks / 1000, ticks % 1000 * 1000};
}

csr_cell *csr_storage(rv_state *rv, uint32_t number) {
    switch (number & CSR_NUMBER_MASK) {
    case CSR_FFLAGS: case CSR_FCSR: return &rv->fcsr;
    case CSR_SSTATUS: return &rv->sstatus;
    case CSR_SIE: return &rv->sie;
    case CSR_STVEC: return &rv->stvec;
    case CSR_SCOUNTEREN: return &rv->scounteren;
    case CSR_SSCRATCH: return &rv->sscratch;
    case CSR_SEPC: return &rv->sepc;
    case CSR_SCAUSE: return &rv->scause;
    case CSR_STVAL: return &rv->stval;
    case CSR_SIP: return &rv->sip;
    case CSR_SATP: return &rv->satp;
    case CSR_MSTATUS: return &rv->mstatus;
    case CSR_MISA: return &rv->misa;
    case CSR_MEDELEG: return &rv->medeleg;
    case CSR_MIDELEG: return &rv->mideleg;
    case CSR_MTVEC: return &rv->mtvec;
    case CSR_MSCRATCH: return &rv->mscratch;
    case CSR_MEPC: return &rv->mepc;
    case CSR_MCAUSE: return &rv->mcause;
    case CSR_MTVAL: return &rv->mtval;
    case CSR_MIP: return &rv->mip;
    case CSR_CYCLE: case CSR_INSTRET: return low_word(&rv->cycle_count);
    case CSR_CYCLEH: case CSR_INSTRETH: return high_word(&rv->cycle_count);
    case CSR_TIME: refresh_time(rv); return low_word(&rv->time_us);
    case CSR_TIMEH: refresh_time(rv); return high_word(&rv->time_us);
    default: return nullptr;
    }
}

// The environment decides where the guest continues after ECALL and EBREAK.
bool handle_ecall(rv_state *rv, const exec_record *, uint64_t cycle, uint32_t pc) {
    return chain_callback(rv, cycle + 1, pc, rv->io.ecall_hook);
}

bool handle_ebreak(rv_state *rv, const exec_record *, uint64_t cycle, uint32_t pc) {
    return chain_callback(rv, cycle + 1, pc, rv->io.ebreak_hook);
}

bool handle_mret(rv_state *rv, const exec_record *, uint64_t cycle, uint32_t) {
    uint32_t s = rv->mstatus;
    rv->privilege = (s & MSTATUS_MPP) >> MSTATUS_MPP_SHIFT;
    s &= ~MSTATUS_MPP;
    if (s & MSTATUS_MPIE) s |= MSTATUS_MIE;
    rv->mstatus = s | MSTATUS_MPIE;
    return chain_leave(rv, cycle + 1, rv->mepc);
}

// Without interrupts there is nothing to wait for in the hart; the slice ends
// after this chain, so that the run loop can wait for the host instead.
bool handle_wfi(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->idle = true;
    if (ir->last) HANDLER_TAIL_CALL chain_block_end(rv, ir, cycle + 1, pc + 4);
    return chain_leave(rv, cycle + 1, pc + 4);
}

bool handle_sfencevma(rv_state *rv, const exec_record *, uint64_t cycle, uint32_t pc) {
    return chain_leave(rv, cycle + 1, pc + 4);
}

// Code written by the guest becomes visible: the step loop discards every
// translation once this chain has returned.
bool handle_fencei(rv_state *rv, const exec_record *, uint64_t cycle, uint32_t pc) {
    rv->flush_requested = true;
    return chain_leave(rv, cycle + 1, pc + 4);
}

bool handle_unproduced(rv_state *, const exec_record *, uint64_t, uint32_t) { return false; }

// Running the hart: slices of cycles, single steps, and discarding every
// translation. With riscv.h this is the core's public surface.
#pragma once

#include <cstdint>

#include "riscv.h"

// Runs the hart until its cycle count has advanced by the slice budget, it
// halts, a handler ends the slice early, a chain that ran a wfi has ended
// (idle is then set), or PC reaches an address that rv->stop_before names.
void rv_run_slice(rv_state *rv);
// The same with a budget of its own. A budget of 1 runs one block, or what
// is left of one, and follows no link out of it.
void rv_run_cycles(rv_state *rv, uint32_t budget);
// Runs exactly one guest instruction: a block of one record translated
// without the passes, never entered in the block map and released after it
// ran, so a stepped run counts and traps exactly as a normal one and leaves
// the translations of normal runs as they were.
void rv_step(rv_state *rv);
// The most instructions one block runs: a block never crosses a 4 KiB page.
inline constexpr uint32_t BLOCK_MAX_INSNS = 0x1000 / 4;
// One piece of a run that must not go past cycle `stop` (above the hart's
// count): the chains of up to budget cycles while the stop is more than a
// block away, else one instruction. A chain stops at a link once its target
// is reached, but the block it is in runs to its end, so the chains stop at
// least one block short; the caller goes on piece by piece.
inline void rv_run_toward(rv_state *rv, uint32_t budget, uint64_t stop) {
    const uint64_t left = stop - rv->cycle_count;
    if (left <= BLOCK_MAX_INSNS) return rv_step(rv);
    rv_run_cycles(rv, uint32_t(left - BLOCK_MAX_INSNS < budget ? left - BLOCK_MAX_INSNS : budget));
}
// The word that holds a CSR (the low 12 bits of number), null for a number
// without one: rv->fcsr for fflags and fcsr. Reading time or timeh first
// brings the time counter up to date.
const uint32_t *rv_csr_word(rv_state *rv, uint32_t number);
// Whether this build has the compiling tier (the hart's attributes turn it
// on), and what --version says of it: the host and the assembler, or "not
// built".
bool jit_built_in();
const char *jit_description();
// Discards every translated block (their memory included), so that guest
// code is translated afresh when it next runs.
void clear_block_map(rv_state *rv);

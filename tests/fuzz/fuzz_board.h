// The board and a hart over guarded guest RAM, set up afresh for each input
// by the fuzz targets that run on the machine.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "../guarded_memory.h"
#include "board.h"
#include "emulate_handler.h"
#include "emulate_step.h"
#include "fp32.h"
#include "screen_state.h"
#include "script.h"
#include "sd.h"

inline void fuzz_ignore_hook(rv_state *) {}

// The board as start-up leaves it, over ram, with the process-wide state of
// the float arithmetic and the step loop as at program start.
inline void fuzz_reset_board(const guarded_memory *ram) {
    sd_close();
    board = board_state{};
    board.mem_base = ram->base;
    board.mem_size = RAM_SIZE;
    board.dirty_min = FB_ROWS;
    board.dirty_max = -1;
    screen_reset_input(screen_state);
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
    prev_block = nullptr;
    prev_pc = 0;
    prev_taken = false;
    slice_target = UINT64_MAX;
}

// A hart in machine mode on the board's callbacks, its translator prepared;
// attr must outlive it. compiled: the compiling tier compiles every block at
// its first entry (where it is built in). The timer register and the time
// CSR count the hart's instructions, as under --deterministic: two runs of
// one input read the same times, so a difference between them is never the
// host clock's.
inline void fuzz_init_hart(rv_state *rv, rv_attr *attr, uint32_t slice_cycles, bool passes_off,
                           bool compiled = false) {
    *rv = rv_state{};
    *attr = rv_attr{};
    attr->slice_cycles = slice_cycles;
    attr->misaligned_ok = true;
    attr->passes_off = passes_off;
    attr->jit = compiled;
    attr->jit_threshold = 0;
    rv->attr = attr;
    rv->privilege = PRIV_MACHINE;
    rv->io = {board_fetch_insn,  board_read_word,  board_read_half,  board_read_byte,
              board_write_word,  board_write_half, board_write_byte, board_ecall_hook,
              board_ebreak_hook, fuzz_ignore_hook, fuzz_ignore_hook, board_trap_hook};
    if (!rv_translator_init(rv)) std::abort();
    board.rv = rv;
    script_use_guest_clock();
}

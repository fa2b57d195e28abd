// The rounded single-precision kinds as the handlers compute them, one
// record at a time on a hand-made hart: on the host where it may stand in,
// else in software.
#pragma once

#include <cstdint>

#include "emulate_handler.h"
#include "emulate_system.h"
#include "fp32.h"
#include "handler_hart.h"

// The result of one record, the flags in fflags afterwards, and whether the
// host gave it (the software sets fp_round_mode; the host leaves it).
struct float_outcome {
    uint32_t result;
    uint32_t flags;
    bool by_host;
};

// kind on a, b and c (c the multiply-add's addend) in mode, after the flags
// accrued: the mode from the record's rm, or from frm for mode 7.
inline float_outcome float_arithmetic_run(uint16_t kind, uint32_t a, uint32_t b, uint32_t c, uint8_t mode,
                                          uint32_t accrued) {
    constexpr uint8_t RM_DYNAMIC = 7, FRM_SHIFT = 5;
    constexpr uint8_t MODE_LEFT_BY_THE_HOST = 0xEE;
    rv_attr attr{};
    rv_state rv{};
    rv.attr = &attr;
    rv.privilege = PRIV_MACHINE;
    rv.F[1] = a;
    rv.F[2] = b;
    rv.F[3] = c;
    rv.fcsr = accrued | (mode == RM_DYNAMIC ? uint32_t{RM_DYNAMIC} << FRM_SHIFT : 0);
    ir_record ir = handler_record(kind, 4, 1, 2, mode, 3);
    fp_round_mode = MODE_LEFT_BY_THE_HOST;
    placed_block({ir}).run(&rv, 0, 0);
    float_outcome outcome = {rv.F[4], rv.fcsr & FFLAGS_MASK, fp_round_mode == MODE_LEFT_BY_THE_HOST};
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    return outcome;
}

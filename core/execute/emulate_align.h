// Alignment masks of the memory accesses: the low address bits that must be
// clear for an access of each size to be aligned. Instruction addresses need
// word alignment too, as there are no compressed instructions: the ending of
// the conditional branches tests its target here.
#pragma once

#include <cstdint>

#include "emulate_handler.h"

inline constexpr uint32_t BYTE_ALIGN_MASK = 0;  // a byte access is never misaligned
inline constexpr uint32_t HALF_ALIGN_MASK = 1;
inline constexpr uint32_t WORD_ALIGN_MASK = 3;

// Records the outcome of a conditional branch for the step loop's linking.
HANDLER_INLINE bool branch_record_outcome(bool taken) {
    prev_taken = taken;
    return taken;
}

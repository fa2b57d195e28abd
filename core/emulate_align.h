// Alignment masks of the memory accesses: the low address bits that must be
// clear for an access of each size to be aligned. Instruction addresses need
// word alignment too, as there are no compressed instructions.
#pragma once

#include <cstdint>

inline constexpr uint32_t HALF_ALIGN_MASK = 1;
inline constexpr uint32_t WORD_ALIGN_MASK = 3;

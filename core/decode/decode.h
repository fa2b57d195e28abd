// The instruction decoder: one 32-bit word into one IR record, or refused.
#pragma once

#include <cstdint>

#include "insn.h"

using insn_decoder = bool (*)(ir_record *ir, uint32_t word);

// Decoders indexed by instruction bits 6..2.
extern const insn_decoder decode_table[32];

// Fills the record (taken zeroed) and returns true when the word is recognised.
bool decode_insn(ir_record *ir, uint32_t word);

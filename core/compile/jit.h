// The compiling tier: blocks entered often run as host machine code compiled
// from their placed records, beside the interpreter, with every guest-visible
// effect unchanged. A build without it (no asmjit, or a host other than
// x86-64) is the interpreter alone.
#pragma once

#include <cstdint>

#include "emulate.h"
#include "riscv.h"

struct block;

// The translator's calls, made when the hart's attributes turn the tier on:
// a block just placed for the block map (with a threshold of 0 or 1 it is
// compiled at once), and a block the step loop is about to run. A block the
// step loop enters `threshold` times is compiled with the blocks its links
// lead to. Chains within compiled or linked code are not counted: the
// blocks where slices and unlinked chains end are the hot ones.
void jit_block_placed(rv_state *rv, block *b);
void jit_block_entered(rv_state *rv, block *b);
// The block map was cleared: the compiled code of its blocks goes with them.
void jit_drop_code(rv_state *rv);
// Releases the code cache (nothing when none was made).
void jit_free(rv_state *rv);

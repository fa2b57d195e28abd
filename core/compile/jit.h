// The compiling tier: blocks entered often run as host machine code compiled
// from their placed records, beside the interpreter, with every guest-visible
// effect unchanged. A build without it (no asmjit, or a host other than
// x86-64) is the interpreter alone.
#pragma once

#include <cstdint>

#include "riscv.h"

struct block;

// Whether this build has the compiling tier.
bool jit_built_in();
// What --version says of it: the host and the assembler, or "not built".
const char *jit_description();

// A block just placed for the block map: its entries are counted from now
// on, and once they reach the threshold it is compiled. With the tier built
// in only; the translator calls it when the hart's attributes turn it on.
void jit_count_entries(rv_state *rv, block *b);
// The block map was cleared: the compiled code of its blocks goes with them.
void jit_drop_code(rv_state *rv);
// Releases the code cache (nothing when none was made).
void jit_free(rv_state *rv);

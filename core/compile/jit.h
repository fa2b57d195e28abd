// The compiling tier: blocks entered often run as host machine code compiled
// from their placed records, beside the interpreter, with every guest-visible
// effect unchanged. A build without it (no asmjit, or a host other than
// x86-64) is the interpreter alone.
#pragma once

#include <cstdint>

#include "riscv.h"

// Whether this build has the compiling tier.
bool jit_built_in();
// What --version says of it: the host and the assembler, or "not built".
const char *jit_description();

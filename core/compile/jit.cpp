#include "jit.h"

#if VELTRIN_JIT_BUILT

bool jit_built_in() { return true; }
const char *jit_description() { return "x86-64 (asmjit)"; }

#else

bool jit_built_in() { return false; }
const char *jit_description() { return "not built"; }

#endif

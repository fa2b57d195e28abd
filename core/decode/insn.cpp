/*
 * Builds the table of printed names from INSN_KINDS.
 */
#include "insn.h"

#define INSN_NAME_KIND(e, name, shape, ending, links, carry, prop) name,
// Fills slot 98, so "fuse1" stays at index 99.
#define INSN_NAME_HOLE(e) nullptr,
const char *const insn_names[INSN_KIND_COUNT] = {INSN_KINDS(INSN_NAME_KIND, INSN_NAME_HOLE)};
#undef INSN_NAME_KIND
#undef INSN_NAME_HOLE

#include "emulate_handler.h"

#define HANDLER_ENTRY_KIND(e, name, handler, prop) handler,
#define HANDLER_ENTRY_HOLE(e) nullptr,
const insn_handler handler_table[INSN_KIND_COUNT] = {INSN_KINDS(HANDLER_ENTRY_KIND, HANDLER_ENTRY_HOLE)};
#undef HANDLER_ENTRY_KIND
#undef HANDLER_ENTRY_HOLE

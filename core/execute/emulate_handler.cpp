// The out-of-line parts of the handler protocol: the chain's record for the
// step loop, the end of a block, the trap step and the callbacks of accesses
// outside the RAM window.
#include "emulate_handler.h"

#include "emulate_table.h"

uint32_t prev_pc = 0;
bool prev_taken = false;
// Outside a slice nothing bounds a chain.
uint64_t slice_target = UINT64_MAX;

bool chain_block_end(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t next_pc) {
    const exec_record *link = exec_links_of(ir)->taken;
    if (link && insn_link_classes[ir->opcode] == LINKS_NEXT) HANDLER_TAIL_CALL chain_follow(rv, link, cycle, next_pc);
    return chain_leave(rv, cycle, next_pc);
}

bool raise_trap(rv_state *rv, uint64_t cycle, uint32_t pc, uint32_t cause, uint32_t tval) {
    rv->short_insn = false;
    rv->cycle_count = cycle;
    rv->PC = pc;
    trap_record_cause(rv, cause, tval);
    rv->io.trap_hook(rv);
    return false;
}

uint8_t io_read_byte(rv_state *rv, uint32_t a) { return rv->io.read_byte(rv, a); }
uint16_t io_read_half(rv_state *rv, uint32_t a) { return rv->io.read_half(rv, a); }
uint32_t io_read_word(rv_state *rv, uint32_t a) { return rv->io.read_word(rv, a); }
void io_write_byte(rv_state *rv, uint32_t a, uint8_t v) { rv->io.write_byte(rv, a, v); }
void io_write_half(rv_state *rv, uint32_t a, uint16_t v) { rv->io.write_half(rv, a, v); }
void io_write_word(rv_state *rv, uint32_t a, uint32_t v) { rv->io.write_word(rv, a, v); }

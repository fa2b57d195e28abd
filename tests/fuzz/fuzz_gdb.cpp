// Arbitrary bytes from a gdb client, taken by the stub over a hart on the
// board's memory map: packets of every kind, broken framing and escapes
// must be answered or ignored without a fault. Guest RAM sits between
// inaccessible guards, so any host access outside it faults.
//
// Input: the byte stream, as if it came over the connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../guarded_memory.h"
#include "board.h"
#include "emulate.h"
#include "gdb.h"
#include "log.h"
#include "screen_state.h"

namespace {

guarded_memory *ram;

void ignore_hook(rv_state *) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_threshold(LOG_ERROR);
    ram = new guarded_memory(RAM_SIZE);
    if (!ram->base) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    board = board_state{};
    board.mem_base = ram->base;
    board.mem_size = RAM_SIZE;
    board.dirty_min = FB_ROWS;
    board.dirty_max = -1;
    screen_reset_input(screen_state);
    ram->clear();
    static rv_state rv;
    static rv_attr attr;
    rv = rv_state{};
    attr = rv_attr{};
    attr.slice_cycles = 2000;
    attr.misaligned_ok = true;
    rv.attr = &attr;
    rv.privilege = PRIV_MACHINE;
    rv.io = {board_fetch_insn, board_read_word,  board_read_half,  board_read_byte,
             board_write_word, board_write_half, board_write_byte, board_ecall_hook,
             board_ebreak_hook, ignore_hook,     ignore_hook,      board_trap_hook};
    if (!rv_translator_init(&rv)) std::abort();
    board.rv = &rv;
    gdb_attach(&rv);
    // Detaching first forgets the breakpoints and watchpoints of the last input.
    static const uint8_t detach[] = {'$', 'D', '#', '4', '4'};
    gdb_take_bytes(&rv, detach, sizeof detach);
    gdb_take_bytes(&rv, data, size);
    if (rv.X[0] != 0) std::abort();
    rv_translator_free(&rv);
    return 0;
}

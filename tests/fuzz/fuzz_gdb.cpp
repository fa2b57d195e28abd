// Arbitrary bytes from a gdb client, taken by the stub over a hart on the
// board's memory map: packets of every kind, broken framing and escapes
// must be answered or ignored without a fault. Guest RAM sits between
// inaccessible guards, so any host access outside it faults.
//
// Input: the byte stream, as if it came over the connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_board.h"
#include "gdb.h"
#include "log.h"

namespace {

guarded_memory *ram;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_threshold(LOG_ERROR);
    ram = new guarded_memory(RAM_SIZE);
    if (!ram->base) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_reset_board(ram);
    ram->clear();
    static rv_state rv;
    static rv_attr attr;
    fuzz_init_hart(&rv, &attr, 2000, false);
    gdb_attach(&rv);
    // Detaching first forgets the breakpoints and watchpoints of the last input.
    static const uint8_t detach[] = {'$', 'D', '#', '4', '4'};
    gdb_take_bytes(&rv, detach, sizeof detach);
    gdb_take_bytes(&rv, data, size);
    if (rv.X[0] != 0) std::abort();
    rv_translator_free(&rv);
    return 0;
}

// The deterministic clock: milliseconds counted by guest instructions, for
// the time CSR, the timer register and the button pacing alike.
#include "board.h"
#include "riscv.h"
#include "runloop.h"
#include "script.h"

namespace {

// The timer register is read inside a chain of blocks, where the hart's
// count is that of the chain's start: the value lags by less than a slice
// and is the same in every run.
uint32_t script_board_ms() { return script_guest_ms(board.rv->cycle_count); }

// The time CSR reads the count of the reading instruction itself.
host_time script_guest_time() {
    uint64_t ms = board.rv->cycle_count / SCRIPT_CYCLES_PER_MS;
    return {ms / 1000, ms % 1000 * 1000};
}

}  // namespace

uint32_t script_guest_ms(uint64_t cycle_count) { return static_cast<uint32_t>(cycle_count / SCRIPT_CYCLES_PER_MS); }

void script_use_guest_clock() {
    board_clock = script_board_ms;
    csr_time_source = script_guest_time;
    runloop_extras.guest_clock = true;
}

// The page's pacing of the run loop. The browser calls a frame function at
// each animation frame: it runs slices for at most a budget of time, or
// until the guest waits in wfi, and then the display pass once; between
// frames the browser has its time (its events, drawing, storage). main
// returns into the browser when the loop starts, and the machine's end
// closes the window and the card and tells the page (Module.onMachineStop).
// Headless (under Node) the loop blocks as on the desktop.
#include <emscripten.h>

#include "board.h"
#include "runloop.h"
#include "screen.h"

namespace {

// Of a 16.7 ms frame at 60 Hz: the rest is the browser's.
constexpr uint64_t RUNLOOP_FRAME_BUDGET_NS = 10'000'000;

runloop_stops runloop_limits;  // set when the loop starts

void runloop_stop(int status) {
    emscripten_cancel_main_loop();
    status = runloop_finish(false, status);
    EM_ASM({ if (Module.onMachineStop) Module.onMachineStop($0); }, status);
}

void runloop_frame() {
    rv_state *rv = board.rv;
    const uint64_t deadline = screen_clock_ns() + RUNLOOP_FRAME_BUDGET_NS;
    int status = 0;
    bool going = true;
    do {
        going = runloop_step(rv, runloop_limits) && !runloop_ended(&status);
    } while (going && !runloop_idle(rv) && screen_clock_ns() < deadline);
    // The rows of the last slice are shown also when the machine stops.
    if (!board_display_pass(0) || !going) runloop_stop(status);
}

}  // namespace

int runloop_run(bool noscreen) {
    if (noscreen) return runloop_blocking(true);
    runloop_limits = runloop_begin(board.rv);
    // Does not return: the frames run on from the browser's event loop.
    emscripten_set_main_loop(runloop_frame, 0, true);
    return 0;
}

#include "runloop.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "board.h"
#include "clock.h"
#include "emulate.h"
#include "screen.h"
#include "sd.h"

volatile sig_atomic_t interrupted = 0;
runloop_extension runloop_extras = {};

namespace {

void on_interrupt(int) { interrupted = 1; }

// SIGTERM (a service manager stopping the machine) and SIGHUP (its terminal
// closed) end the run as the interrupt does. Without SA_RESTART, a wait for
// events that a signal breaks into returns at once.
void install_interrupt_handler() {
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

runloop_stops runloop_stops_from(const rv_state *rv) {
    const runloop_extension &e = runloop_extras;
    runloop_stops stops = {UINT64_MAX, UINT64_MAX, e.max_instructions || e.timeout_ns};
    if (e.max_instructions) stops.cycle = rv->cycle_count + e.max_instructions;
    if (e.timeout_ns) stops.ns = clock_monotonic_ns() + e.timeout_ns;
    return stops;
}

// Whether a limit ends the run before the next slice; reported as a fault
// of the guest, which did not stop by itself.
bool runloop_limit_reached(const rv_state *rv, const runloop_stops &stops) {
    const char *limit = nullptr;
    if (rv->cycle_count >= stops.cycle) limit = "instruction";
    else if (stops.ns != UINT64_MAX && clock_monotonic_ns() >= stops.ns) limit = "time";
    if (!limit) return false;
    fprintf(stderr, "%s limit reached at %08X\n", limit, rv->PC);
    board.guest_status = BOARD_STATUS_FAILED;
    return true;
}

// A slice that ends at the instruction limit exactly, piece by piece, as
// rv_run_slice ends: at its length, a halt, a wfi or a stopping guest.
void runloop_run_to(rv_state *rv, uint64_t stop) {
    const uint64_t end = std::min(rv->cycle_count + rv->attr->slice_cycles, stop);
    rv->idle = false;
    while (rv->cycle_count < end && !rv->halt && !rv->idle && !board.stop_requested)
        rv_run_toward(rv, uint32_t(end - rv->cycle_count), stop);
}

// One slice of the hart; false, without running, once the machine has
// stopped or a limit is reached.
bool runloop_slice(rv_state *rv, const runloop_stops &stops) {
    if (board.stop_requested || rv_stopped(rv)) return false;
    if (stops.any && runloop_limit_reached(rv, stops)) return false;
    if (runloop_extras.run_slice) runloop_extras.run_slice(rv, stops.cycle);
    else if (stops.cycle != UINT64_MAX) runloop_run_to(rv, stops.cycle);
    else rv_run_slice(rv);
    return true;
}

// Time left until the timer register next changes.
uint64_t runloop_ns_to_next_tick() { return CLOCK_NS_PER_MS - screen_clock_ns() % CLOCK_NS_PER_MS; }

// The wait of an idle guest without a window: until the timer register
// changes. A signal ends it early (the handler is installed without
// SA_RESTART), and the loop then sees the flag.
void runloop_sleep_to_next_tick() {
    timespec wait = {0, long(runloop_ns_to_next_tick())};
    nanosleep(&wait, nullptr);
}

// The wait of an idle guest in a window: in whole milliseconds, rounded up,
// as SDL's wait for an event takes it.
int32_t runloop_ms_to_next_tick() { return int32_t((runloop_ns_to_next_tick() + CLOCK_NS_PER_MS - 1) / CLOCK_NS_PER_MS); }

}  // namespace

runloop_stops runloop_begin(const rv_state *rv) {
    install_interrupt_handler();
    return runloop_stops_from(rv);
}

bool runloop_step(rv_state *rv, const runloop_stops &stops) {
    if (!(runloop_extras.pass ? runloop_extras.pass(rv) : runloop_slice(rv, stops))) return false;
    if (interrupted) {
        fprintf(stderr, "interrupted at %08X\n", rv->PC);
        board.guest_status = BOARD_STATUS_FAILED;
        return false;
    }
    return true;
}

bool runloop_idle(rv_state *rv) {
    return rv->idle && !board.stop_requested && !rv_stopped(rv) && !runloop_extras.guest_clock;
}

bool runloop_ended(int *status) {
    if (!runloop_extras.after_slice) return false;
    int ended = runloop_extras.after_slice();
    if (ended < 0) return false;
    *status = ended;
    return true;
}

int runloop_finish(bool noscreen, int status) {
    rv_state *rv = board.rv;
    // The hart halting by itself (code it cannot translate) is a failed run.
    if (rv_stopped(rv) && !board.stop_requested) board.guest_status = BOARD_STATUS_FAILED;
    if (runloop_extras.at_end) status = runloop_extras.at_end(status);
    if (!noscreen) board_screen_close();
    sd_close();
    return status;
}

int runloop_blocking(bool noscreen) {
    rv_state *rv = board.rv;
    const runloop_stops stops = runloop_begin(rv);
    int status = 0;
    while (runloop_step(rv, stops)) {
        // A guest waiting in wfi waits for the host: for its next event or the
        // timer's next millisecond. One that is stopping does not.
        bool idle = runloop_idle(rv);
        if (noscreen) {
            if (idle) runloop_sleep_to_next_tick();
        } else if (!board_display_pass(idle ? runloop_ms_to_next_tick() : 0)) {
            break;
        }
        if (runloop_ended(&status)) break;
    }
    return runloop_finish(noscreen, status);
}

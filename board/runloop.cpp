#include "runloop.h"

#include <time.h>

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

// One slice of the hart; false, without running, once the machine has stopped.
bool runloop_slice(rv_state *rv) {
    if (board.stop_requested || rv_stopped(rv)) return false;
    if (runloop_extras.run_slice) runloop_extras.run_slice(rv);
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

int runloop_run(bool noscreen) {
    rv_state *rv = board.rv;
    install_interrupt_handler();
    int status = 0;
    while (runloop_extras.pass ? runloop_extras.pass(rv) : runloop_slice(rv)) {
        if (interrupted) {
            fprintf(stderr, "interrupted at %08X\n", rv->PC);
            board.guest_status = BOARD_STATUS_FAILED;
            break;
        }
        // A guest waiting in wfi waits for the host: for its next event or the
        // timer's next millisecond. One that is stopping does not.
        bool idle = rv->idle && !board.stop_requested && !rv_stopped(rv) && !runloop_extras.guest_clock;
        if (noscreen) {
            if (idle) runloop_sleep_to_next_tick();
        } else if (!board_display_pass(idle ? runloop_ms_to_next_tick() : 0)) {
            break;
        }
        if (runloop_extras.after_slice) {
            int ended = runloop_extras.after_slice();
            if (ended >= 0) {
                status = ended;
                break;
            }
        }
    }
    // The hart halting by itself (code it cannot translate) is a failed run.
    if (rv_stopped(rv) && !board.stop_requested) board.guest_status = BOARD_STATUS_FAILED;
    if (runloop_extras.at_end) status = runloop_extras.at_end(status);
    if (!noscreen) board_screen_close();
    sd_close();
    return status;
}

// The program's main loop: slices of the hart, each followed by the display
// pass, until the machine stops; then the ordered shutdown. After a slice
// that ended at a wfi the loop waits for the host instead of running on.
#pragma once

#include <csignal>

#include "riscv.h"

// Set by the interrupt, terminate and hangup signals; tested after every slice.
extern volatile sig_atomic_t interrupted;

// What a run may add to the loop (a script driving the guest, a screenshot
// at the end); a run without them pays one test per slice.
struct runloop_extension {
    // Runs one pass in place of the slice and says whether the run goes on:
    // a debugger decides when the hart runs and when the run ends.
    bool (*pass)(rv_state *rv);
    // Runs one slice in place of rv_run_slice (a trace, a profile), never
    // past cycle `stop` (UINT64_MAX when the run has no instruction limit).
    void (*run_slice)(rv_state *rv, uint64_t stop);
    // After every slice and its display pass: negative to go on, otherwise
    // the run ends with this exit status.
    int (*after_slice)();
    // Once the loop has ended, before the window closes: the exit status,
    // given the one the run would end with.
    int (*at_end)(int status);
    // The guest's clocks count its instructions: an idle guest runs on at
    // once, since waiting for the host would not bring its next millisecond.
    bool guest_clock;
    // The run ends once the guest has run this many instructions, or the host
    // clock has run this many nanoseconds since the loop began; 0: no limit.
    uint64_t max_instructions;
    uint64_t timeout_ns;
};

extern runloop_extension runloop_extras;

// Runs the board's hart until a stop request, a halt, the interrupt signal,
// a quit from the display, a limit or the end asked for by an extension; closes the
// window (unless headless) and the SD card, and returns the process's exit
// status (0 unless an extension chose another). Each front end paces the
// loop its own way (runloop_host.cpp on the desktop, web/ in a page).
int runloop_run(bool noscreen);

// The parts the front ends' loops are made of.

// Where the limits end the run: the cycle count and the host clock's time,
// UINT64_MAX for no limit; and whether there is one.
struct runloop_stops {
    uint64_t cycle;
    uint64_t ns;
    bool any;
};

// Installs the interrupt handler and sets the limits, before the first slice.
runloop_stops runloop_begin(const rv_state *rv);
// Runs one slice (or the extension's pass) and tests the interrupt; false,
// without a slice, once the machine has stopped or a limit is reached, and
// after an interrupt.
bool runloop_step(rv_state *rv, const runloop_stops &stops);
// The last slice ended at a wfi and the guest waits for the host: for its
// next event or the timer's next millisecond (never a stopping guest, nor
// one whose clock counts its own instructions).
bool runloop_idle(rv_state *rv);
// After a slice and its display pass: true when an extension ends the run,
// with the status it chose.
bool runloop_ended(int *status);
// The ordered shutdown once the loop has ended; returns the exit status.
int runloop_finish(bool noscreen, int status);
// The loop that blocks while the guest is idle: it sleeps to the timer's next
// millisecond, or waits that long for the window's events.
int runloop_blocking(bool noscreen);

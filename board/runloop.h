// The program's main loop: slices of the hart, each followed by the display
// pass, until the machine stops; then the ordered shutdown. After a slice
// that ended at a wfi the loop waits for the host instead of running on.
#pragma once

#include <csignal>

#include "riscv.h"

// Set by the interrupt, terminate and hangup signals; tested after every slice.
extern volatile sig_atomic_t interrupted;

// Runs one slice of the hart: rv_run_slice unless a tracing runner replaces it.
extern void (*runloop_slice_runner)(rv_state *rv);

// Runs the board's hart until a stop request, a halt, the interrupt signal or
// a quit from the display; closes the window (unless headless) and the SD
// card, and returns the process's exit status.
int runloop_run(bool noscreen);

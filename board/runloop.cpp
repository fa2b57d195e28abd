#include "runloop.h"

#include <cstdio>

#include "board.h"
#include "emulate.h"
#include "sd.h"

volatile sig_atomic_t interrupted = 0;
void (*runloop_slice)(rv_state *rv) = rv_run_slice;

namespace {

void on_interrupt(int) { interrupted = 1; }

void install_interrupt_handler() {
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int runloop_run(bool noscreen) {
    rv_state *rv = board.rv;
    install_interrupt_handler();
    while (!board.stop_requested && !rv_stopped(rv)) {
        runloop_slice(rv);
        if (interrupted) {
            fprintf(stderr, "interrupted at %08X\n", rv->PC);
            break;
        }
        if (!noscreen && !board_display_pass()) break;
    }
    if (!noscreen) board_screen_close();
    sd_close();
    return 0;
}

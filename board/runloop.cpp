#include "runloop.h"

#include <cstdio>

#include "board.h"
#include "emulate.h"
#include "sd.h"

volatile sig_atomic_t interrupted = 0;
runloop_extension runloop_extras = {};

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
    int status = 0;
    while (!board.stop_requested && !rv_stopped(rv)) {
        rv_run_slice(rv);
        if (interrupted) {
            fprintf(stderr, "interrupted at %08X\n", rv->PC);
            break;
        }
        if (!noscreen && !board_display_pass()) break;
        if (runloop_extras.after_slice) {
            int ended = runloop_extras.after_slice();
            if (ended >= 0) {
                status = ended;
                break;
            }
        }
    }
    if (runloop_extras.at_end) status = runloop_extras.at_end(status);
    if (!noscreen) board_screen_close();
    sd_close();
    return status;
}

// A GDB remote stub over TCP on 127.0.0.1: one gdb at a time looks at and
// steers the hart between the run loop's slices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "riscv.h"

// Listens on 127.0.0.1:port (0: a free port); the port in use is printed to
// standard error. With wait, the hart holds before its first instruction
// until gdb lets it go. False after one line on standard error.
bool gdb_listen(uint16_t port, bool wait);
// True once gdb_listen succeeded.
bool gdb_enabled();
// Takes over the hart's event callbacks, so that the ends of the machine
// reach gdb, and the run loop's passes (gdb_pass); after the board is
// attached.
void gdb_attach(rv_state *rv);
// One pass of the run loop: serves the client, then runs a slice unless the
// hart is held. False when the run ends: the machine stopped without a
// client attached, or gdb let go of a machine that had stopped.
bool gdb_pass(rv_state *rv);
// Takes bytes as they came from the client: answers its packets and notes
// an interrupt request.
void gdb_take_bytes(rv_state *rv, const uint8_t *bytes, size_t n);

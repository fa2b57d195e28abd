// What gdb sees of the machine: the register file in gdb's numbering, guest
// memory as the board serves it (without the side effects of reading the
// input registers), breakpoints and watchpoints, and single instructions
// run with the watchpoints checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "riscv.h"

// Kinds of Z and z packets, by their number there.
enum gdb_point_kind : uint32_t {
    GDB_POINT_SOFTWARE = 0,
    GDB_POINT_HARDWARE = 1,
    GDB_POINT_WRITE = 2,
    GDB_POINT_READ = 3,
    GDB_POINT_ACCESS = 4,
};

// A watchpoint that an instruction would have triggered.
struct gdb_watch_hit {
    bool hit;
    gdb_point_kind kind;
    uint32_t addr;  // the first watched byte the access touched
};

// The target description gdb reads with qXfer:features:read:target.xml.
std::string_view gdb_target_xml();

// Every register of the description, in its order, as hexadecimal bytes.
std::string gdb_read_registers(const rv_state *rv);
// Writes the registers a G packet holds; false when it is malformed.
bool gdb_write_registers(rv_state *rv, std::string_view hex);
// One register by gdb number; false for a number the description lacks.
bool gdb_read_register(const rv_state *rv, uint32_t number, std::string *hex);
bool gdb_write_register(rv_state *rv, uint32_t number, uint32_t value);

// len bytes from addr as hexadecimal: RAM, the register block and the
// unmapped rest as a guest byte load reads them, wrapping at the top.
std::string gdb_read_memory(uint32_t addr, uint32_t len);
// Writes bytes from addr as guest byte stores would, and discards the
// translations, which may hold the old code.
void gdb_write_memory(rv_state *rv, uint32_t addr, std::string_view bytes);

// Sets or clears a breakpoint or watchpoint; false for what this machine
// cannot watch (outside RAM, empty ranges, unknown kinds).
bool gdb_insert_point(rv_state *rv, gdb_point_kind kind, uint32_t addr, uint32_t len);
bool gdb_remove_point(rv_state *rv, gdb_point_kind kind, uint32_t addr, uint32_t len);
void gdb_remove_all_points(rv_state *rv);
// The kind of the breakpoint at pc, if there is one.
bool gdb_breakpoint_at(uint32_t pc, gdb_point_kind *kind);
bool gdb_watching();

// Keeps the board's memory callbacks, which the watchpoints wrap.
void gdb_target_attach(rv_state *rv);
// Runs one instruction. With watchpoints, an instruction whose access
// touches a watched range is undone (registers, counts and the store) and
// reported in hit: gdb expects to find it not yet run.
void gdb_step_instruction(rv_state *rv, gdb_watch_hit *hit);

// The instruction trace and the profile of a run: options, their output
// files, and the slice runner the run loop uses while either is asked for.
//
// A trace runs the hart one instruction at a time (rv_step) while its window
// is open and writes a line for each instruction and for each trap,
// breakpoint service, ECALL and FENCE.I flush; outside the window the hart
// runs as usual. A profile runs the hart one block at a time, following no
// link, and counts the instructions run from each block start.
#pragma once

#include <cstdint>

#include "riscv.h"

struct trace_options {
    const char *trace_path = nullptr;
    const char *profile_path = nullptr;
    const char *symbols_path = nullptr;
    const char *from_text = nullptr;   // --trace-from as given, for messages
    bool from_pc = false;              // from is a guest address rather than a cycle
    bool from_function = false;        // from_text names a function of the symbols
    uint64_t from = 0;
    uint64_t count = UINT64_MAX;       // lines to write at most
    bool count_given = false;
};

// The values of --trace-from and --trace-count; false after one line on
// standard error.
bool trace_parse_from(const char *value, trace_options *options);
bool trace_parse_count(const char *value, trace_options *options);
// Whether any of the options was given.
bool trace_wanted(const trace_options &options);
// Checks the options together and reads the symbols; false after one line
// on standard error.
bool trace_prepare(const trace_options &options);
// Opens the output files of the prepared options; false after one line on
// standard error.
bool trace_open();
// Puts the trace's event lines and the profile's trap count around the
// hart's ECALL, EBREAK and trap callbacks.
void trace_attach(rv_state *rv);
// Runs one slice of rv_run_slice's length, tracing and counting as asked,
// and never past cycle `stop` (UINT64_MAX: no end but the slice's).
void trace_run_slice(rv_state *rv, uint64_t stop);
// Ends the trace and writes the profile; false when either file could not
// be written whole (said on standard error).
bool trace_finish(const rv_state *rv);

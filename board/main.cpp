#include <csignal>

#include "board.h"
#include "gdb.h"
#include "launch.h"
#include "record.h"
#include "runloop.h"
#include "script.h"
#include "sd.h"
#include "startup.h"
#include "trace.h"

int main(int argc, char **argv) {
    // A write beyond the file-size limit then fails like one on a full file
    // system, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    startup_options options;
    if (startup_outcome outcome = startup_parse(argc, argv, &options); outcome != startup_run)
        return outcome == startup_exit ? 0 : 1;
    launch_paths demo_paths;
    if (options.demo && !launch_demo(&options, &demo_paths)) return 1;
    // Every input is checked before anything is written.
    static script_program script;
    if (options.script_path && !script_load(options.script_path, &script)) return 1;
    if (!script_check_options(options.script_path, options.report_path, options.keep_going)) return 1;
    // The disk image is opened and locked before anything is written, and
    // stays open, locked, until the run loop's shutdown closes it.
    if (!sd_open(options.disk_path, options.snapshot)) return 1;
    const bool tracing = trace_wanted(options.trace);
    if (tracing && !trace_prepare(options.trace)) return 1;
    if (options.gdb_port >= 0 && !gdb_listen(uint16_t(options.gdb_port), options.gdb_wait)) return 1;
    startup_wrapper wrapper;
    if (!startup_wrap_image(options, &wrapper)) return 1;
    // The trace's, the record's and the serial files are written only once
    // the image was accepted.
    if ((options.record_path && !script_record_open(options.record_path)) || (tracing && !trace_open()) ||
        (options.serial_path && !board_serial_open(options.serial_path))) {
        startup_discard_wrapper(wrapper);
        return 1;
    }
    static rv_attr attr;  // the hart keeps a pointer to it
    rv_state *rv = startup_create_machine(options, wrapper, &attr);
    if (!rv) return 1;
    if (gdb_enabled()) gdb_attach(rv);
    board.dump_registers = options.dump_regs;
    runloop_extras.max_instructions = options.max_instructions;
    runloop_extras.timeout_ns = options.timeout_ns;
    if (options.deterministic) script_use_guest_clock();
    script_install(options.script_path ? &script : nullptr, options.screenshot_on_exit);
    if (tracing) {
        trace_attach(rv);
        runloop_extras.run_slice = trace_run_slice;
    }
    // A script's verdict, or a picture that could not be saved, goes first.
    int status = runloop_run(options.noscreen);
    // So does a trace, profile, serial file or record that could not be written.
    if (tracing && !trace_finish(rv)) status = 1;
    if (!board_serial_close()) status = 1;
    if (!script_record_finish(board_clock(), board.stop_requested || rv_stopped(rv))) status = 1;
    return options.exit_code && status == 0 ? board.guest_status : status;
}

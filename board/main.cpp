#include <csignal>
#include <string>

#include "board.h"
#include "launch.h"
#include "runloop.h"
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
    if (options.disk_path && !sd_check_image(options.disk_path)) return 1;
    const bool tracing = trace_wanted(options.trace);
    if (tracing && !trace_prepare(options.trace)) return 1;
    std::string elf_path;
    if (!startup_wrap_image(options, &elf_path)) return 1;
    // The trace's files are written only once the image was accepted.
    if (tracing && !trace_open()) return 1;
    static rv_attr attr;  // the hart keeps a pointer to it
    rv_state *rv = startup_create_machine(options, elf_path.c_str(), &attr);
    if (!rv) return 1;
    if (tracing) {
        trace_attach(rv);
        runloop_slice_runner = trace_run_slice;
    }
    int status = runloop_run(options.noscreen);
    if (tracing) trace_finish(rv);
    return options.exit_code ? board.guest_status : status;
}

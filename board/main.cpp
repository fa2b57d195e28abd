#include <csignal>
#include <string>

#include "gdb.h"
#include "runloop.h"
#include "sd.h"
#include "startup.h"

int main(int argc, char **argv) {
    // A write beyond the file-size limit then fails like one on a full file
    // system, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    startup_options options;
    if (!startup_parse(argc, argv, &options)) return 1;
    // Every input is checked before anything is written.
    if (options.disk_path && !sd_check_image(options.disk_path)) return 1;
    if (options.gdb_port >= 0 && !gdb_listen(uint16_t(options.gdb_port), options.gdb_wait)) return 1;
    std::string elf_path;
    if (!startup_wrap_image(options, &elf_path)) return 1;
    static rv_attr attr;  // the hart keeps a pointer to it
    rv_state *rv = startup_create_machine(options, elf_path.c_str(), &attr);
    if (!rv) return 1;
    if (gdb_enabled()) gdb_attach(rv);
    return runloop_run(options.noscreen);
}

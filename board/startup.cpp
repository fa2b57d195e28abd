#include "startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board.h"
#include "elf.h"
#include "files.h"
#include "log.h"
#include "sd.h"

// The program's version, given by the build.
#ifndef VELTRIN_VERSION
#error "VELTRIN_VERSION is defined by the build"
#endif

namespace {

// What an option does with its value (null for an option without one):
// startup_run to go on parsing, or how the program ends now.
using startup_apply = startup_outcome (*)(startup_options *options, const char *value);

struct startup_option {
    const char *name;
    const char *alias;  // a short form, or null
    const char *value;  // the value's name in the usage text, or null for none
    const char *help;
    startup_apply apply;
};

startup_outcome startup_apply_base(startup_options *options, const char *value);
startup_outcome startup_apply_scale(startup_options *options, const char *value);
startup_outcome startup_apply_gdb(startup_options *options, const char *value);

startup_outcome startup_apply_jit(startup_options *options, const char *text) {
    if (std::strcmp(text, "off") == 0) {
        options->jit = false;
        return startup_run;
    }
    if (std::strcmp(text, "on") != 0) {
        std::fprintf(stderr, "--jit takes off or on, not %s\n", files_shown(text).c_str());
        return startup_failed;
    }
    if (!jit_built_in()) {
        std::fprintf(stderr, "--jit on: this build has no compiling tier\n");
        return startup_failed;
    }
    options->jit = true;
    return startup_run;
}

// Digits only, then an optional fraction of digits; false otherwise.
bool startup_is_decimal(const char *text, bool fraction) {
    const char *p = text;
    while (*p >= '0' && *p <= '9') p++;
    if (p == text) return false;
    if (fraction && *p == '.') {
        const char *digits = ++p;
        while (*p >= '0' && *p <= '9') p++;
        if (p == digits) return false;
    }
    return *p == 0;
}

startup_outcome startup_apply_max_instructions(startup_options *options, const char *text) {
    errno = 0;
    const unsigned long long value = startup_is_decimal(text, false) ? std::strtoull(text, nullptr, 10) : 0;
    if (errno == ERANGE || value == 0) {
        std::fprintf(stderr, "--max-instructions %s: not a positive decimal number\n", files_shown(text).c_str());
        return startup_failed;
    }
    options->max_instructions = value;
    return startup_run;
}

startup_outcome startup_apply_timeout(startup_options *options, const char *text) {
    const double seconds = startup_is_decimal(text, true) ? std::strtod(text, nullptr) : 0;
    const double ns = std::round(seconds * 1e9);
    if (ns < 1 || seconds > STARTUP_TIMEOUT_MAX_S) {
        std::fprintf(stderr, "--timeout %s: not a positive number of seconds (at most %.0f)\n", files_shown(text).c_str(),
                     STARTUP_TIMEOUT_MAX_S);
        return startup_failed;
    }
    options->timeout_ns = uint64_t(ns);
    return startup_run;
}

startup_outcome startup_apply_help(startup_options *options, const char *);
startup_outcome startup_apply_version(startup_options *, const char *);

// One row per option, in the order of the usage text.
constexpr startup_option STARTUP_OPTIONS[] = {
    {"--base", nullptr, "<hex>", "load address of the image (default 1000)", startup_apply_base},
    {"--disk", nullptr, "<file>", "disk image served as SD card",
     [](startup_options *o, const char *v) { o->disk_path = v; return startup_run; }},
    {"--serial", nullptr, "<file>", "write the guest's serial output to file (-: standard output)",
     [](startup_options *o, const char *v) { o->serial_path = v; return startup_run; }},
    {"--noscreen", nullptr, nullptr, "run without a window",
     [](startup_options *o, const char *) { o->noscreen = true; return startup_run; }},
    {"--scale", nullptr, "<n>", "window n times the screen's size, 1 to 4 (default 1)", startup_apply_scale},
    {"--fullscreen", nullptr, nullptr, "start in full screen (Ctrl+Alt+F switches)",
     [](startup_options *o, const char *) { o->fullscreen = true; return startup_run; }},
    {"--exit-code", nullptr, nullptr, "exit with the status the guest stopped with",
     [](startup_options *o, const char *) { o->exit_code = true; return startup_run; }},
    {"--max-instructions", nullptr, "<n>", "end the run after n guest instructions",
     startup_apply_max_instructions},
    {"--timeout", nullptr, "<seconds>", "end the run after this long on the host clock", startup_apply_timeout},
    {"--dump-regs", nullptr, nullptr, "print the registers when a fault or a HALT stops the guest",
     [](startup_options *o, const char *) { o->dump_regs = true; return startup_run; }},
    {"--snapshot", nullptr, nullptr, "leave the disk image unchanged: written blocks last for the run",
     [](startup_options *o, const char *) { o->snapshot = true; return startup_run; }},
    {"--script", nullptr, "<file>", "drive the run by the commands in the file",
     [](startup_options *o, const char *v) { o->script_path = v; return startup_run; }},
    {"--report", nullptr, "<file>", "with --script: write its checks to file as a JUnit XML report",
     [](startup_options *o, const char *v) { o->report_path = v; return startup_run; }},
    {"--keep-going", nullptr, nullptr, "with --script: a failed expect-* is reported and the script goes on",
     [](startup_options *o, const char *) { o->keep_going = true; return startup_run; }},
    {"--deterministic", nullptr, nullptr, "time counted in guest instructions: runs repeat",
     [](startup_options *o, const char *) { o->deterministic = true; return startup_run; }},
    {"--screenshot-on-exit", nullptr, "<file>", "save the screen as a PNG file when the run ends",
     [](startup_options *o, const char *v) { o->screenshot_on_exit = v; return startup_run; }},
    {"--record", nullptr, "<file>", "write what the window's user does to file, as a script",
     [](startup_options *o, const char *v) { o->record_path = v; return startup_run; }},
    {"--demo", nullptr, nullptr, "boot the installed demo system instead of an image",
     [](startup_options *o, const char *) { o->demo = true; return startup_run; }},
    {"--trace", nullptr, "<file>", "write each executed instruction to file",
     [](startup_options *o, const char *v) { o->trace.trace_path = v; return startup_run; }},
    {"--trace-from", nullptr, "<start>", "start at a cycle, an address (0x...) or a function",
     [](startup_options *o, const char *v) { return trace_parse_from(v, &o->trace) ? startup_run : startup_failed; }},
    {"--trace-count", nullptr, "<n>", "end the trace after n lines",
     [](startup_options *o, const char *v) { return trace_parse_count(v, &o->trace) ? startup_run : startup_failed; }},
    {"--profile", nullptr, "<file>", "write the hottest blocks and functions to file",
     [](startup_options *o, const char *v) { o->trace.profile_path = v; return startup_run; }},
    {"--symbols", nullptr, "<elf>", "function names for the trace and the profile",
     [](startup_options *o, const char *v) { o->trace.symbols_path = v; return startup_run; }},
    {"--gdb", nullptr, "<port>", "serve gdb on 127.0.0.1:<port> (0: any free port)", startup_apply_gdb},
    {"--gdb-wait", nullptr, nullptr, "with --gdb: hold before the first instruction until gdb continues",
     [](startup_options *o, const char *) { o->gdb_wait = true; return startup_run; }},
    {"--jit", nullptr, "off|on", "compile hot blocks to host code (default on where built in)", startup_apply_jit},
    {"--help", "-h", nullptr, "show this text and exit", startup_apply_help},
    {"--version", nullptr, nullptr, "show the version and exit", startup_apply_version},
};

// The option as the usage text names it: "-h, --help", "--disk <file>".
// scripts/run.sh reads which options take a value from these labels.
std::string startup_option_label(const startup_option &o) {
    std::string label = o.alias ? std::string(o.alias) + ", " + o.name : std::string(o.name);
    return o.value ? label + " " + o.value : label;
}

// Width of the option column: the longest name with its value, and two spaces.
size_t startup_option_column() {
    size_t widest = 0;
    for (const startup_option &o : STARTUP_OPTIONS)
        widest = std::max(widest, startup_option_label(o).size());
    return widest + 2;
}

void startup_usage(FILE *to, const char *program) {
    std::fprintf(to, "usage: %s [options] <boot image>\n", program);
    int column = int(startup_option_column());
    for (const startup_option &o : STARTUP_OPTIONS)
        std::fprintf(to, "  %-*s%s\n", column, startup_option_label(o).c_str(), o.help);
}

startup_outcome startup_refuse(const char *program) {
    startup_usage(stderr, program);
    return startup_failed;
}

// Hexadecimal as strtoul reads it (optional 0x, up to the first non-digit,
// 0 without digits); refused when the value does not fit in 32 bits.
startup_outcome startup_apply_base(startup_options *options, const char *text) {
    errno = 0;
    unsigned long value = std::strtoul(text, nullptr, 16);
    if (errno == ERANGE || value > UINT32_MAX) {
        std::fprintf(stderr, "load address %s does not fit in 32 bits\n", files_shown(text).c_str());
        return startup_failed;
    }
    options->base = uint32_t(value);
    return startup_run;
}

startup_outcome startup_apply_scale(startup_options *options, const char *text) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value < 1 || value > STARTUP_SCALE_MAX) {
        std::fprintf(stderr, "scale %s is not a whole number from 1 to %d\n", files_shown(text).c_str(),
                     STARTUP_SCALE_MAX);
        return startup_failed;
    }
    options->scale = int32_t(value);
    return startup_run;
}

startup_outcome startup_apply_gdb(startup_options *options, const char *text) {
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value < 0 || value > STARTUP_PORT_MAX) {
        std::fprintf(stderr, "gdb port %s is not a number from 0 to %d\n", files_shown(text).c_str(), STARTUP_PORT_MAX);
        return startup_failed;
    }
    options->gdb_port = int32_t(value);
    return startup_run;
}

startup_outcome startup_apply_help(startup_options *options, const char *) {
    startup_usage(stdout, options->program);
    return startup_exit;
}

startup_outcome startup_apply_version(startup_options *, const char *) {
    std::printf("veltrin %s\ncompiling tier: %s\n", VELTRIN_VERSION, jit_description());
    return startup_exit;
}

const startup_option *startup_find_option(const char *arg) {
    for (const startup_option &o : STARTUP_OPTIONS)
        if (std::strcmp(arg, o.name) == 0 || (o.alias && std::strcmp(arg, o.alias) == 0)) return &o;
    return nullptr;
}

}  // namespace

startup_outcome startup_parse(int argc, char **argv, startup_options *options) {
    options->program = argv[0];
    if (argc < 2) return startup_refuse(argv[0]);
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            options->image_path = arg;
            continue;
        }
        const startup_option *option = startup_find_option(arg);
        if (!option) {
            std::fprintf(stderr, "unknown option %s\n", files_shown(arg).c_str());
            return startup_refuse(argv[0]);
        }
        const char *value = nullptr;
        if (option->value) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "option %s needs %s\n", arg, option->value);
                return startup_refuse(argv[0]);
            }
            value = argv[++i];
        }
        if (startup_outcome outcome = option->apply(options, value); outcome != startup_run) return outcome;
    }
    // The demo brings its own image.
    if (options->demo && options->image_path) {
        std::fprintf(stderr, "--demo takes no boot image\n");
        return startup_refuse(argv[0]);
    }
    if (!options->image_path && !options->demo) return startup_refuse(argv[0]);
    if (options->gdb_wait && options->gdb_port < 0) {
        std::fprintf(stderr, "--gdb-wait needs --gdb <port>\n");
        return startup_failed;
    }
    // Under gdb the stub runs the hart itself, one step or slice at a time.
    if (options->gdb_port >= 0 && (options->trace.trace_path || options->trace.profile_path)) {
        std::fprintf(stderr, "--trace and --profile do not run with --gdb\n");
        return startup_failed;
    }
    // A debugger holds the hart as long as its user likes.
    if (options->gdb_port >= 0 && (options->max_instructions || options->timeout_ns)) {
        std::fprintf(stderr, "--max-instructions and --timeout do not run with --gdb\n");
        return startup_failed;
    }
    return startup_run;
}

void startup_wrapper_header(uint32_t base, uint32_t length, uint8_t header[WRAPPER_HEADER_SIZE]) {
    elf32_header file = {};
    std::memcpy(file.e_ident, ELF_MAGIC, sizeof ELF_MAGIC);
    file.e_ident[ELF_IDENT_CLASS] = ELF_CLASS_32;
    file.e_ident[ELF_IDENT_DATA] = ELF_DATA_LSB;
    file.e_ident[ELF_IDENT_VERSION] = ELF_VERSION_CURRENT;
    file.e_type = ELF_TYPE_EXEC;
    file.e_machine = ELF_MACHINE_RISCV;
    file.e_version = ELF_VERSION_CURRENT;
    file.e_entry = base;
    file.e_phoff = sizeof(elf32_header);
    file.e_ehsize = sizeof(elf32_header);
    file.e_phentsize = sizeof(elf32_program_header);
    file.e_phnum = 1;
    elf32_program_header segment = {
        .p_type = ELF_PT_LOAD,
        .p_offset = WRAPPER_HEADER_SIZE,
        .p_vaddr = base,
        .p_paddr = base,
        .p_filesz = length,
        .p_memsz = length,
        .p_flags = ELF_PF_RWX,
        .p_align = 4,
    };
    static_assert(sizeof file + sizeof segment == WRAPPER_HEADER_SIZE);
    std::memcpy(header, &file, sizeof file);
    std::memcpy(header + sizeof file, &segment, sizeof segment);
}

// Opens the image without waiting (opening a FIFO would block until a writer
// came) and accepts only a regular file, whose length is then known before
// anything is read. Null after printing why not.
static FILE *startup_open_image(const char *path, uint64_t *length) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", files_shown(path).c_str());
        return nullptr;
    }
    struct stat st;
    FILE *f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        std::fprintf(stderr, "cannot read %s\n", files_shown(path).c_str());
        return nullptr;
    }
    *length = uint64_t(st.st_size);
    return f;
}

// The mode fopen gives a file it creates: 0666 less the umask.
static mode_t startup_created_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

static bool startup_write_all(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Writes bytes to a new file named prefix and six random characters; false,
// with nothing of it left, when it cannot be made or written whole. The
// loader reads paths of at most CLEAN_PATH_MAX characters.
static bool startup_write_new(const std::string &prefix, const std::vector<uint8_t> &bytes, std::string *path) {
    if (prefix.size() + 6 > CLEAN_PATH_MAX) return false;
    int fd = files_create_unique(prefix, path);
    if (fd < 0) return false;
    bool ok = fchmod(fd, startup_created_mode()) == 0 && startup_write_all(fd, bytes);
    if (close(fd) != 0) ok = false;
    if (!ok) unlink(path->c_str());
    return ok;
}

// "<folder>/<name>" with the folder's links and dot components resolved, so
// that the loader's lexical clean-up of the path keeps it in that folder.
static bool startup_prefix_in(const std::string &folder, const std::string &name, std::string *prefix) {
    char *resolved = realpath(folder.c_str(), nullptr);
    if (!resolved) return false;
    *prefix = resolved;
    std::free(resolved);
    if (prefix->back() != '/') *prefix += '/';
    *prefix += name;
    return true;
}

// The new file goes beside the image, as "<image>.elf.XXXXXX", or, where
// that folder cannot take it (read-only, full, not ours) or may not (an
// installed tree, which root could write), into the temporary folder.
static bool startup_write_wrapper(const std::vector<uint8_t> &bytes, bool beside, startup_wrapper *wrapper) {
    size_t slash = wrapper->path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : wrapper->path.substr(0, slash + 1);
    std::string name = wrapper->path.substr(slash + 1) + ".";  // npos + 1 is 0: the whole path
    std::string prefix;
    wrapper->beside_image = beside && startup_prefix_in(folder, name, &prefix) &&
                            startup_write_new(prefix, bytes, &wrapper->written_path);
    if (wrapper->beside_image) return true;
    if (startup_prefix_in(files_temp_folder(), "veltrin-wrapper-", &prefix) &&
        startup_write_new(prefix, bytes, &wrapper->written_path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", files_shown(wrapper->path.c_str()).c_str());
    return false;
}

bool startup_wrap_image(const startup_options &options, startup_wrapper *wrapper) {
    if (options.base % 4 != 0) {
        std::fprintf(stderr, "load address %X is not a multiple of 4\n", options.base);
        return false;
    }
    wrapper->path = std::string(options.image_path) + ".elf";
    const std::string shown = files_shown(options.image_path);
    if (wrapper->path.size() > WRAPPER_PATH_MAX) {
        std::fprintf(stderr, "image path too long (at most %zu characters): %s\n", WRAPPER_PATH_MAX - 4,
                     shown.c_str());
        return false;
    }
    uint64_t length = 0;
    FILE *f = startup_open_image(options.image_path, &length);
    if (!f) return false;
    if (options.base + length > RAM_SIZE) {
        std::fclose(f);
        std::fprintf(stderr, "image %s of %llu bytes does not fit in memory at %X\n", shown.c_str(),
                     (unsigned long long)length, options.base);
        return false;
    }
    std::vector<uint8_t> bytes(WRAPPER_HEADER_SIZE + length);
    bool read = std::fread(bytes.data() + WRAPPER_HEADER_SIZE, 1, length, f) == length;
    std::fclose(f);
    if (!read) {
        std::fprintf(stderr, "cannot read %s\n", shown.c_str());
        return false;
    }
    startup_wrapper_header(options.base, uint32_t(length), bytes.data());
    return startup_write_wrapper(bytes, !options.image_installed, wrapper);
}

// Beside the image the loaded file replaces whatever stands at
// "<image>.elf" in one step: a link or FIFO there is replaced, never
// followed or opened, and runs started together each load their own. The
// temporary folder's file is removed. False after printing why not.
static bool startup_place_wrapper(const startup_wrapper &wrapper) {
    if (wrapper.beside_image && std::rename(wrapper.written_path.c_str(), wrapper.path.c_str()) == 0) return true;
    unlink(wrapper.written_path.c_str());
    if (!wrapper.beside_image) return true;
    std::fprintf(stderr, "cannot write %s\n", files_shown(wrapper.path.c_str()).c_str());
    return false;
}

// The hart's memory helpers are never called on this board.
static void startup_ignore_hook(rv_state *) {}

static void startup_attach_board(rv_state *rv, const startup_options &options) {
    rv->ram = board_ram_window();
    rv->io.fetch_insn = board_fetch_insn;
    rv->io.read_word = board_read_word;
    rv->io.read_half = board_read_half;
    rv->io.read_byte = board_read_byte;
    rv->io.write_word = board_write_word;
    rv->io.write_half = board_write_half;
    rv->io.write_byte = board_write_byte;
    rv->io.ecall_hook = board_ecall_hook;
    rv->io.ebreak_hook = board_ebreak_hook;
    rv->io.trap_hook = board_trap_hook;
    rv->io.memset_hook = startup_ignore_hook;
    rv->io.memcpy_hook = startup_ignore_hook;
    if (options.noscreen)
        board_screen_headless();
    else
        board_screen_open(options.scale, options.fullscreen);
}

// Whether a testing aid of the environment, not part of the command line, is
// set to 1: VELTRIN_NO_PASSES=1 translates without constant propagation and
// fusion, so that runs can be compared.
static bool startup_env_set(const char *name) {
    const char *value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

// Testing aids beside it: VELTRIN_NO_JIT=1 runs the interpreter alone, and
// VELTRIN_JIT_THRESHOLD=<n> compiles a block at its n-th entry (0 and 1: at
// its first), so that tests run every block compiled.
static uint32_t startup_jit_threshold() {
    const char *value = std::getenv("VELTRIN_JIT_THRESHOLD");
    if (!value || !*value) return STARTUP_JIT_THRESHOLD;
    char *end = nullptr;
    unsigned long n = std::strtoul(value, &end, 10);
    return *end == 0 && n <= UINT32_MAX ? uint32_t(n) : STARTUP_JIT_THRESHOLD;
}

// The compiling tier steps aside for the debugger, the trace and the
// profile, which need the interpreter's control of every instruction.
static bool startup_jit_wanted(const startup_options &options) {
    const bool observed = options.gdb_port >= 0 || options.trace.trace_path || options.trace.profile_path;
    return options.jit && !observed && !startup_env_set("VELTRIN_NO_JIT");
}

void startup_discard_wrapper(const startup_wrapper &wrapper) { unlink(wrapper.written_path.c_str()); }

rv_state *startup_create_machine(const startup_options &options, const startup_wrapper &wrapper, rv_attr *attr) {
    *attr = {};
    attr->mem_size = RAM_SIZE;
    attr->log_level = LOG_ERROR;
    attr->data.user.elf_program = wrapper.written_path.c_str();
    attr->slice_cycles = STARTUP_SLICE_CYCLES;
    attr->misaligned_ok = true;
    attr->passes_off = startup_env_set("VELTRIN_NO_PASSES");
    attr->jit = startup_jit_wanted(options);
    attr->jit_threshold = startup_jit_threshold();
    rv_state *rv = rv_new(attr);
    if (!rv) {
        startup_discard_wrapper(wrapper);
        std::fprintf(stderr, "cannot create the interpreter\n");
        return nullptr;
    }
    board.rv = rv;
    board.mem_base = rv->attr->mem->mem_base;
    board.mem_size = uint32_t(rv->attr->mem->mem_size);
    if (!startup_place_wrapper(wrapper)) return nullptr;
    startup_attach_board(rv, options);
    rv_set_pc(rv, options.base);
    uint32_t stack_word;
    std::memcpy(&stack_word, board.mem_base + STARTUP_STACK_WORD, sizeof stack_word);
    rv_set_reg(rv, 2, stack_word + STARTUP_STACK_OFFSET);
    return rv;
}

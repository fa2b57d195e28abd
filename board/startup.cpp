#include "startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board.h"
#include "elf.h"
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
startup_outcome startup_apply_help(startup_options *options, const char *);
startup_outcome startup_apply_version(startup_options *, const char *);

// One row per option, in the order of the usage text.
constexpr startup_option STARTUP_OPTIONS[] = {
    {"--base", nullptr, "<hex>", "load address of the image (default 1000)", startup_apply_base},
    {"--disk", nullptr, "<file>", "disk image served as SD card",
     [](startup_options *o, const char *v) { o->disk_path = v; return startup_run; }},
    {"--noscreen", nullptr, nullptr, "run without a window",
     [](startup_options *o, const char *) { o->noscreen = true; return startup_run; }},
    {"--scale", nullptr, "<n>", "window n times the screen's size, 1 to 4 (default 1)", startup_apply_scale},
    {"--fullscreen", nullptr, nullptr, "start in full screen (Ctrl+Alt+F switches)",
     [](startup_options *o, const char *) { o->fullscreen = true; return startup_run; }},
    {"--exit-code", nullptr, nullptr, "exit with the status the guest stopped with",
     [](startup_options *o, const char *) { o->exit_code = true; return startup_run; }},
    {"--demo", nullptr, nullptr, "boot the installed demo system instead of an image",
     [](startup_options *o, const char *) { o->demo = true; return startup_run; }},
    {"--trace", nullptr, "<file>", "write each executed instruction to file",
     [](startup_options *o, const char *v) { o->trace.trace_path = v; return startup_run; }},
    {"--trace-from", nullptr, "<start>", "start at a cycle (decimal) or an address (0x...)",
     [](startup_options *o, const char *v) { return trace_parse_from(v, &o->trace) ? startup_run : startup_failed; }},
    {"--trace-count", nullptr, "<n>", "end the trace after n lines",
     [](startup_options *o, const char *v) { return trace_parse_count(v, &o->trace) ? startup_run : startup_failed; }},
    {"--profile", nullptr, "<file>", "write the hottest blocks and functions to file",
     [](startup_options *o, const char *v) { o->trace.profile_path = v; return startup_run; }},
    {"--symbols", nullptr, "<elf>", "function names for the trace and the profile",
     [](startup_options *o, const char *v) { o->trace.symbols_path = v; return startup_run; }},
    {"--help", "-h", nullptr, "show this text and exit", startup_apply_help},
    {"--version", nullptr, nullptr, "show the version and exit", startup_apply_version},
};

// The option as the usage text names it: "-h, --help", "--disk <file>".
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
        std::fprintf(stderr, "load address %s does not fit in 32 bits\n", text);
        return startup_failed;
    }
    options->base = uint32_t(value);
    return startup_run;
}

startup_outcome startup_apply_scale(startup_options *options, const char *text) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value < 1 || value > STARTUP_SCALE_MAX) {
        std::fprintf(stderr, "scale %s is not a whole number from 1 to %d\n", text, STARTUP_SCALE_MAX);
        return startup_failed;
    }
    options->scale = int32_t(value);
    return startup_run;
}

startup_outcome startup_apply_help(startup_options *options, const char *) {
    startup_usage(stdout, options->program);
    return startup_exit;
}

startup_outcome startup_apply_version(startup_options *, const char *) {
    std::printf("veltrin %s\n", VELTRIN_VERSION);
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
            std::fprintf(stderr, "unknown option %s\n", arg);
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
        std::fprintf(stderr, "cannot open %s\n", path);
        return nullptr;
    }
    struct stat st;
    FILE *f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        std::fprintf(stderr, "cannot read %s\n", path);
        return nullptr;
    }
    *length = uint64_t(st.st_size);
    return f;
}

// A wrapper that could not be written whole is removed, so that no truncated
// program is left for a later run to load. Only a regular file is removed:
// whatever else stands at the path stays.
static bool startup_write_wrapper(const char *path, uint32_t base, const std::vector<uint8_t> &image) {
    uint8_t header[WRAPPER_HEADER_SIZE];
    startup_wrapper_header(base, uint32_t(image.size()), header);
    FILE *f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
              std::fwrite(image.data(), 1, image.size(), f) == image.size();
    struct stat st;
    bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        if (regular) unlink(path);
        std::fprintf(stderr, "cannot write %s\n", path);
    }
    return ok;
}

bool startup_wrap_image(const startup_options &options, std::string *elf_path) {
    if (options.base % 4 != 0) {
        std::fprintf(stderr, "load address %X is not a multiple of 4\n", options.base);
        return false;
    }
    *elf_path = std::string(options.image_path) + ".elf";
    if (elf_path->size() > WRAPPER_PATH_MAX) {
        std::fprintf(stderr, "image path too long (at most %zu characters): %s\n", WRAPPER_PATH_MAX - 4,
                     options.image_path);
        return false;
    }
    uint64_t length = 0;
    FILE *f = startup_open_image(options.image_path, &length);
    if (!f) return false;
    if (options.base + length > RAM_SIZE) {
        std::fclose(f);
        std::fprintf(stderr, "image %s of %llu bytes does not fit in memory at %X\n", options.image_path,
                     (unsigned long long)length, options.base);
        return false;
    }
    std::vector<uint8_t> image(length);
    bool read = std::fread(image.data(), 1, image.size(), f) == image.size();
    std::fclose(f);
    if (!read) {
        std::fprintf(stderr, "cannot read %s\n", options.image_path);
        return false;
    }
    return startup_write_wrapper(elf_path->c_str(), options.base, image);
}

// The hart's memory helpers are never called on this board.
static void startup_ignore_hook(rv_state *) {}

static void startup_attach_board(rv_state *rv, const startup_options &options) {
    board.rv = rv;
    board.mem_base = rv->attr->mem->mem_base;
    board.mem_size = uint32_t(rv->attr->mem->mem_size);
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
    sd_open(options.disk_path);
    if (!options.noscreen) board_screen_open(options.scale, options.fullscreen);
}

// Testing aid, not part of the command line: VELTRIN_NO_PASSES=1 translates
// without constant propagation and fusion, so that runs can be compared.
static bool startup_passes_off() {
    const char *value = std::getenv("VELTRIN_NO_PASSES");
    return value && std::strcmp(value, "1") == 0;
}

rv_state *startup_create_machine(const startup_options &options, const char *elf_path, rv_attr *attr) {
    *attr = {};
    attr->mem_size = RAM_SIZE;
    attr->log_level = LOG_ERROR;
    attr->data.user.elf_program = elf_path;
    attr->slice_cycles = STARTUP_SLICE_CYCLES;
    attr->misaligned_ok = true;
    attr->passes_off = startup_passes_off();
    rv_state *rv = rv_new(attr);
    if (!rv) {
        std::fprintf(stderr, "cannot create the interpreter\n");
        return nullptr;
    }
    startup_attach_board(rv, options);
    rv_set_pc(rv, options.base);
    uint32_t stack_word;
    std::memcpy(&stack_word, board.mem_base + STARTUP_STACK_WORD, sizeof stack_word);
    rv_set_reg(rv, 2, stack_word + STARTUP_STACK_OFFSET);
    return rv;
}

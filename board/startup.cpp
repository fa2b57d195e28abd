#include "startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board.h"
#include "elf.h"
#include "log.h"
#include "sd.h"

static void startup_usage(const char *program) {
    std::fprintf(stderr,
                 "usage: %s [options] <boot image>\n"
                 "  --base <hex>    load address of the image (default 1000)\n"
                 "  --disk <file>   disk image served as SD card\n"
                 "  --noscreen      run without display, for the inner core\n"
                 "  --trace <file>        write each executed instruction to file\n"
                 "  --trace-from <start>  begin the trace at a cycle (decimal) or an address (0x...)\n"
                 "  --trace-count <n>     end the trace after n lines\n"
                 "  --profile <file>      write the hottest blocks and functions to file at the end\n"
                 "  --symbols <elf>       function names for the trace and the profile\n",
                 program);
}

// Hexadecimal as strtoul reads it (optional 0x, up to the first non-digit,
// 0 without digits); false when the value does not fit in 32 bits.
static bool startup_parse_base(const char *text, uint32_t *base) {
    errno = 0;
    unsigned long value = std::strtoul(text, nullptr, 16);
    if (errno == ERANGE || value > UINT32_MAX) {
        std::fprintf(stderr, "load address %s does not fit in 32 bits\n", text);
        return false;
    }
    *base = uint32_t(value);
    return true;
}

bool startup_parse(int argc, char **argv, startup_options *options) {
    if (argc < 2) {
        startup_usage(argv[0]);
        return false;
    }
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool has_value = i + 1 < argc;
        if (std::strcmp(arg, "--base") == 0 && has_value) {
            if (!startup_parse_base(argv[++i], &options->base)) return false;
        } else if (std::strcmp(arg, "--disk") == 0 && has_value) {
            options->disk_path = argv[++i];
        } else if (trace_is_option(arg) && has_value) {
            if (!trace_parse_option(arg, argv[++i], &options->trace)) return false;
        } else if (std::strcmp(arg, "--noscreen") == 0) {
            options->noscreen = true;
        } else if (arg[0] == '-') {
            startup_usage(argv[0]);
            return false;
        } else {
            options->image_path = arg;
        }
    }
    if (!options->image_path) {
        startup_usage(argv[0]);
        return false;
    }
    return true;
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
    if (!options.noscreen) board_screen_open();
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

#include "riscv.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "elf.h"
#include "emulate_step.h"
#include "log.h"
#include "map.h"

// misa extension bits A, F, I, M, S and U.
inline constexpr uint32_t RV_MISA_EXTENSIONS = 0x141121;

// ---- default environment: plain guest memory, every event stops the hart ----

// Host address of [addr, addr + size) in guest memory, or null when it does not fit.
static uint8_t *rv_guest_bytes(rv_state *rv, uint32_t addr, uint32_t size) {
    const memory *mem = rv->attr->mem;
    if (uint64_t(addr) + size > mem->mem_size) return nullptr;
    return mem->mem_base + addr;
}

template <typename T>
static T rv_default_read(rv_state *rv, uint32_t addr) {
    T value = 0;
    if (const uint8_t *p = rv_guest_bytes(rv, addr, sizeof(T))) std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T>
static void rv_default_write(rv_state *rv, uint32_t addr, T value) {
    if (uint8_t *p = rv_guest_bytes(rv, addr, sizeof(T))) std::memcpy(p, &value, sizeof(T));
}

static void rv_default_event(rv_state *rv) { rv_stop(rv); }

static const hart_io rv_default_io = {
    .fetch_insn = rv_default_read<uint32_t>,
    .read_word = rv_default_read<uint32_t>,
    .read_half = rv_default_read<uint16_t>,
    .read_byte = rv_default_read<uint8_t>,
    .write_word = rv_default_write<uint32_t>,
    .write_half = rv_default_write<uint16_t>,
    .write_byte = rv_default_write<uint8_t>,
    .ecall_hook = rv_default_event,
    .ebreak_hook = rv_default_event,
    .memset_hook = rv_default_event,
    .memcpy_hook = rv_default_event,
    .trap_hook = rv_default_event,
};

// ---- the guest's descriptor map ----

// Orders guest descriptors as signed 32-bit integers.
static int rv_fd_compare(const void *a, const void *b) {
    int32_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? MAP_CMP_LESS : x > y ? MAP_CMP_GREATER : MAP_CMP_EQUAL;
}

// Maps guest descriptor fd to a host stream, replacing an earlier entry; only
// the standard descriptors 0, 1 and 2 with a stream are entered.
static void rv_fd_map_set(rv_attr *attr, int32_t fd, FILE *stream) {
    CHECK(attr && attr->fd_map);
    if (fd < 0 || fd > 2 || !stream) return;
    map_node *old;
    map_find(attr->fd_map, &old, &fd);
    map_erase(attr->fd_map, &old);
    bool inserted = map_insert(attr->fd_map, &fd, &stream);
    CHECK(inserted);
    int new_fd = fileno(stream);
    CHECK(new_fd != -1);
}

// The value is the stream pointer itself, so it is as wide as a pointer.
static void rv_fd_map_create(rv_attr *attr) {
    attr->fd_map = map_create(sizeof(int32_t), sizeof(FILE *), rv_fd_compare);
    rv_fd_map_set(attr, 0, stdin);
    rv_fd_map_set(attr, 1, stdout);
    rv_fd_map_set(attr, 2, stderr);
}

// ---- creation ----

static void rv_free(rv_state *rv) {
    map_destroy(rv->attr->fd_map);
    rv->attr->fd_map = nullptr;
    memory_destroy(rv->attr->mem);
    rv->attr->mem = nullptr;
    std::free(rv);
}

// Copies the program into guest memory and starts the hart at its entry
// point; false when a segment does not fit or the entry is misaligned.
static bool rv_load_program(rv_state *rv, elf *elf) {
    return elf_load(elf, rv->attr->mem) && rv_set_pc(rv, elf_header(elf)->e_entry);
}

rv_state *rv_new(rv_attr *attr) {
    if (!attr) check_failed("rv_attr", __FILE__, __LINE__);
    rv_state *rv = static_cast<rv_state *>(std::calloc(1, sizeof(rv_state)));
    if (!rv) return nullptr;
    rv->attr = attr;
    attr->mem = memory_create(attr->mem_size);
    CHECK(attr->mem);
    CHECK(!(((uintptr_t) attr->mem) & 0b11));
    rv_init_regs(rv, 0);
    rv_fd_map_create(attr);

    log_set_output(stdout);
    log_set_threshold(attr->log_level);
    LOG(LOG_INFO, "Log level: %s", log_level_name(attr->log_level));

    elf *elf = elf_create();
    CHECK(elf);
    if (!elf_open(elf, attr->data.user.elf_program)) {
        LOG(LOG_FATAL, "elf_open() failed");
        elf_destroy(elf);
        rv_free(rv);
        std::exit(1);
    }
    LOG(LOG_INFO, "%s ELF loaded", attr->data.user.elf_program);
    bool loaded = rv_load_program(rv, elf);
    elf_destroy(elf);
    if (!loaded) {
        rv_free(rv);
        return nullptr;
    }

    rv->io = rv_default_io;
    if (!rv_translator_init(rv)) {
        rv_free(rv);
        return nullptr;
    }
    return rv;
}

// Writes the argument block and the initial stack below the top of memory.
static void rv_init_stack(rv_state *rv) {
    rv_attr *attr = rv->attr;
    memory *mem = attr->mem;
    uint32_t top = uint32_t(attr->mem_size);
    uint32_t argc = uint32_t(attr->argc);
    uint32_t args_space = argc * 4 + 8;

    uint32_t args_p = (top - attr->stack_reserve - args_space) & ~15u;
    CHECK(memory_write(mem, args_p, reinterpret_cast<const uint8_t *>(&argc), 4));
    uint32_t string_addr = args_p + 4;
    for (uint32_t i = 0; i < argc; i++) {
        uint32_t length = uint32_t(std::strlen(attr->argv[i])) + 1;
        CHECK(memory_write(mem, string_addr, reinterpret_cast<const uint8_t *>(attr->argv[i]), length));
        string_addr += length;
    }

    uint32_t sp = (rv->X[2] - args_space) & ~15u;
    CHECK(memory_write(mem, sp, reinterpret_cast<const uint8_t *>(&argc), 4));
    string_addr = args_p + 4;
    for (uint32_t i = 0; i < argc; i++) {
        CHECK(memory_write(mem, sp + 4 + i * 4, reinterpret_cast<const uint8_t *>(&string_addr), 4));
        string_addr += uint32_t(std::strlen(attr->argv[i])) + 1;
    }
    CHECK(memory_fill(mem, sp + 4 + argc * 4, 4, 0));
    rv->X[2] = sp;
}

void rv_init_regs(rv_state *rv, uint32_t pc) {
    CHECK(rv);
    std::memset(rv->X, 0, sizeof rv->X);
    rv->PC = pc;
    rv->X[2] = uint32_t(rv->attr->mem_size) - rv->attr->stack_reserve - rv->attr->args_reserve;
    rv_init_stack(rv);
    std::memset(rv->F, 0, sizeof rv->F);
    rv->fcsr = 0;
    rv->cycle_count = 0;
    rv->mstatus = 0;
    rv->mtvec = 0;
    rv->privilege = PRIV_MACHINE;
    rv->misa |= RV_MISA_EXTENSIONS;
    rv->halt = false;
}

// ---- accessors ----

bool rv_set_pc(rv_state *rv, uint32_t pc) {
    CHECK(rv);
    if (pc & 3) return false;
    rv->PC = pc;
    return true;
}

uint32_t rv_get_pc(rv_state *rv) {
    CHECK(rv);
    return rv->PC;
}

void rv_set_reg(rv_state *rv, uint32_t reg, uint32_t value) {
    CHECK(rv);
    if (reg >= 1 && reg <= 31) rv->X[reg] = value;
}

uint32_t rv_get_reg(rv_state *rv, uint32_t reg) {
    CHECK(rv);
    return reg <= 31 ? rv->X[reg] : 0xFFFFFFFF;
}

void rv_stop(rv_state *rv) {
    CHECK(rv);
    rv->halt = true;
}

bool rv_stopped(rv_state *rv) {
    CHECK(rv);
    return rv->halt;
}

#include "gdb_target.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "board.h"
#include "emulate.h"
#include "gdb_protocol.h"

namespace {

// gdb's register numbers for RISC-V: x0..x31, pc, f0..f31, then the CSRs
// at 65 + their CSR number.
constexpr uint32_t REG_PC = 32;
constexpr uint32_t REG_F0 = 33;
constexpr uint32_t REG_FFLAGS = 66;
constexpr uint32_t REG_FRM = 67;
constexpr uint32_t REG_FCSR = 68;
constexpr uint32_t REG_COUNT = 68;  // registers in the description and in a g packet

// gdb's number of the i-th register of a g packet.
uint32_t gdb_register_number(uint32_t i) { return i <= REG_PC + 32 ? i : i + 1; }

bool gdb_get_register(const rv_state *rv, uint32_t number, uint32_t *value) {
    if (number < REG_PC) *value = rv->X[number];
    else if (number == REG_PC) *value = rv->PC;
    else if (number < REG_F0 + 32) *value = rv->F[number - REG_F0];
    else if (number == REG_FFLAGS) *value = rv->fcsr & FFLAGS_MASK;
    else if (number == REG_FRM) *value = rv->fcsr >> FRM_SHIFT & FRM_MASK;
    else if (number == REG_FCSR) *value = rv->fcsr;
    else return false;
    return true;
}

struct gdb_point {
    gdb_point_kind kind;
    uint32_t addr;
    uint32_t len;
};

std::vector<gdb_point> breakpoints;
std::vector<gdb_point> watchpoints;
hart_io board_io;         // the callbacks the watchpoints wrap
ram_window board_window;  // the RAM the hart reaches without them
gdb_watch_hit watch_hit;

// The registers an instruction can change, kept to undo one that touched a
// watched range.
struct gdb_hart_snapshot {
    uint32_t X[32];
    uint32_t F[32];
    uint32_t PC;
    uint32_t fcsr;
    uint64_t cycle_count;
};

void gdb_save(const rv_state *rv, gdb_hart_snapshot *s) {
    std::memcpy(s->X, rv->X, sizeof s->X);
    std::memcpy(s->F, rv->F, sizeof s->F);
    s->PC = rv->PC;
    s->fcsr = rv->fcsr;
    s->cycle_count = rv->cycle_count;
}

void gdb_restore(rv_state *rv, const gdb_hart_snapshot &s) {
    std::memcpy(rv->X, s.X, sizeof s.X);
    std::memcpy(rv->F, s.F, sizeof s.F);
    rv->PC = s.PC;
    rv->fcsr = s.fcsr;
    rv->cycle_count = s.cycle_count;
}

bool gdb_watch_matches(gdb_point_kind kind, bool write) {
    return kind == GDB_POINT_ACCESS || kind == (write ? GDB_POINT_WRITE : GDB_POINT_READ);
}

// Records the first watchpoint that an access of n bytes at a touches. True
// when the access must not happen: it hit, or an earlier access of the same
// instruction did (the instruction is then undone as a whole).
bool gdb_watch_access(uint32_t a, uint32_t n, bool write) {
    if (watch_hit.hit) return true;
    for (const gdb_point &w : watchpoints) {
        if (!gdb_watch_matches(w.kind, write)) continue;
        if (uint64_t(a) + n <= w.addr || uint64_t(w.addr) + w.len <= a) continue;
        watch_hit = {true, w.kind, std::max(a, w.addr)};
        return true;
    }
    return false;
}

// Loads read RAM, which has no side effects, even when they hit: only the
// registers they write need undoing.
template <typename T, T (*hart_io::*load)(rv_state *, uint32_t)>
T gdb_watched_load(rv_state *rv, uint32_t a) {
    gdb_watch_access(a, sizeof(T), false);
    return (board_io.*load)(rv, a);
}

template <typename T, void (*hart_io::*store)(rv_state *, uint32_t, T)>
void gdb_watched_store(rv_state *rv, uint32_t a, T v) {
    if (!gdb_watch_access(a, sizeof(T), true)) (board_io.*store)(rv, a, v);
}

// The hart's memory callbacks: wrapped while there are watchpoints, which
// also close the RAM window, so that every access reaches them.
void gdb_route_accesses(rv_state *rv) {
    if (watchpoints.empty()) {
        rv->ram = board_window;
        rv->io.read_word = board_io.read_word;
        rv->io.read_half = board_io.read_half;
        rv->io.read_byte = board_io.read_byte;
        rv->io.write_word = board_io.write_word;
        rv->io.write_half = board_io.write_half;
        rv->io.write_byte = board_io.write_byte;
        return;
    }
    rv->ram.size = 0;
    rv->io.read_word = gdb_watched_load<uint32_t, &hart_io::read_word>;
    rv->io.read_half = gdb_watched_load<uint16_t, &hart_io::read_half>;
    rv->io.read_byte = gdb_watched_load<uint8_t, &hart_io::read_byte>;
    rv->io.write_word = gdb_watched_store<uint32_t, &hart_io::write_word>;
    rv->io.write_half = gdb_watched_store<uint16_t, &hart_io::write_half>;
    rv->io.write_byte = gdb_watched_store<uint8_t, &hart_io::write_byte>;
}

bool gdb_stop_before(const rv_state *, uint32_t pc) {
    gdb_point_kind kind;
    return gdb_breakpoint_at(pc, &kind);
}

// Translations may run past a new breakpoint or end before an old one: the
// block map is discarded, as FENCE.I does.
void gdb_breakpoints_changed(rv_state *rv) {
    rv->stop_before = breakpoints.empty() ? nullptr : gdb_stop_before;
    clear_block_map(rv);
}

bool gdb_is_breakpoint(gdb_point_kind kind) { return kind == GDB_POINT_SOFTWARE || kind == GDB_POINT_HARDWARE; }

std::string gdb_build_target_xml() {
    // gdb's own RISC-V description calls x8 fp, the frame pointer.
    auto integer_name = [](uint32_t i) { return i == 8 ? "fp" : RV_INT_REGISTER_NAMES[i]; };
    auto reg = [](const std::string &name, const char *type, uint32_t number) {
        return "<reg name=\"" + name + "\" bitsize=\"32\" type=\"" + type + "\" regnum=\"" + std::to_string(number) +
               "\"/>\n";
    };
    std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
        "<architecture>riscv:rv32</architecture>\n<feature name=\"org.gnu.gdb.riscv.cpu\">\n";
    for (uint32_t i = 0; i < 32; i++) xml += reg(integer_name(i), i == 1 ? "code_ptr" : i == 2 ? "data_ptr" : "int", i);
    xml += reg("pc", "code_ptr", REG_PC);
    xml += "</feature>\n<feature name=\"org.gnu.gdb.riscv.fpu\">\n";
    for (uint32_t i = 0; i < 32; i++) xml += reg(RV_FLOAT_REGISTER_NAMES[i], "ieee_single", REG_F0 + i);
    xml += reg("fflags", "int", REG_FFLAGS) + reg("frm", "int", REG_FRM) + reg("fcsr", "int", REG_FCSR);
    xml += "</feature>\n</target>\n";
    return xml;
}

}  // namespace

std::string_view gdb_target_xml() {
    static const std::string xml = gdb_build_target_xml();
    return xml;
}

std::string gdb_read_registers(const rv_state *rv) {
    std::string hex;
    for (uint32_t i = 0; i < REG_COUNT; i++) {
        uint32_t value = 0;
        gdb_get_register(rv, gdb_register_number(i), &value);
        gdb_append_word(&hex, value);
    }
    return hex;
}

bool gdb_write_registers(rv_state *rv, std::string_view hex) {
    // A shorter packet writes the registers it holds.
    if (hex.size() % 8 || hex.size() > REG_COUNT * 8) return false;
    for (uint32_t i = 0; i < hex.size() / 8; i++) {
        uint32_t value;
        if (!gdb_decode_word(hex.substr(i * 8, 8), &value) || !gdb_write_register(rv, gdb_register_number(i), value))
            return false;
    }
    return true;
}

bool gdb_read_register(const rv_state *rv, uint32_t number, std::string *hex) {
    uint32_t value;
    if (!gdb_get_register(rv, number, &value)) return false;
    gdb_append_word(hex, value);
    return true;
}

bool gdb_write_register(rv_state *rv, uint32_t number, uint32_t value) {
    if (number == 0) return true;  // x0 stays zero
    if (number < REG_PC) rv->X[number] = value;
    else if (number == REG_PC) rv->PC = value;
    else if (number < REG_F0 + 32) rv->F[number - REG_F0] = value;
    else if (number == REG_FFLAGS) rv->fcsr = (rv->fcsr & ~FFLAGS_MASK) | (value & FFLAGS_MASK);
    else if (number == REG_FRM) rv->fcsr = (rv->fcsr & ~(FRM_MASK << FRM_SHIFT)) | (value & FRM_MASK) << FRM_SHIFT;
    else if (number == REG_FCSR) rv->fcsr = value;
    else return false;
    return true;
}

std::string gdb_read_memory(uint32_t addr, uint32_t len) {
    std::string hex;
    for (uint32_t i = 0; i < len; i++) {
        const uint8_t byte = board_peek_byte(addr + i);
        gdb_append_hex(&hex, &byte, 1);
    }
    return hex;
}

void gdb_write_memory(rv_state *rv, uint32_t addr, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); i++) board_io.write_byte(rv, addr + uint32_t(i), uint8_t(bytes[i]));
    if (!bytes.empty()) clear_block_map(rv);
}

bool gdb_insert_point(rv_state *rv, gdb_point_kind kind, uint32_t addr, uint32_t len) {
    if (gdb_is_breakpoint(kind)) {
        breakpoints.push_back({kind, addr, len});
        gdb_breakpoints_changed(rv);
        return true;
    }
    const bool in_ram = len > 0 && uint64_t(addr) + len <= board.mem_size;
    if (kind > GDB_POINT_ACCESS || !in_ram) return false;
    watchpoints.push_back({kind, addr, len});
    gdb_route_accesses(rv);
    return true;
}

bool gdb_remove_point(rv_state *rv, gdb_point_kind kind, uint32_t addr, uint32_t len) {
    std::vector<gdb_point> &points = gdb_is_breakpoint(kind) ? breakpoints : watchpoints;
    auto it = std::find_if(points.begin(), points.end(), [&](const gdb_point &p) {
        return p.kind == kind && p.addr == addr && (gdb_is_breakpoint(kind) || p.len == len);
    });
    if (it == points.end()) return false;
    points.erase(it);
    if (gdb_is_breakpoint(kind))
        gdb_breakpoints_changed(rv);
    else
        gdb_route_accesses(rv);
    return true;
}

void gdb_remove_all_points(rv_state *rv) {
    const bool had_breakpoints = !breakpoints.empty();
    breakpoints.clear();
    watchpoints.clear();
    gdb_route_accesses(rv);
    if (had_breakpoints) gdb_breakpoints_changed(rv);
}

bool gdb_breakpoint_at(uint32_t pc, gdb_point_kind *kind) {
    for (const gdb_point &b : breakpoints) {
        if (b.addr != pc) continue;
        *kind = b.kind;
        return true;
    }
    return false;
}

bool gdb_watching() { return !watchpoints.empty(); }

void gdb_target_attach(rv_state *rv) {
    board_io = rv->io;
    board_window = rv->ram;
}

void gdb_step_instruction(rv_state *rv, gdb_watch_hit *hit) {
    watch_hit = {};
    gdb_hart_snapshot before;
    gdb_save(rv, &before);
    rv_step(rv);
    if (watch_hit.hit) gdb_restore(rv, before);
    *hit = watch_hit;
    watch_hit = {};
}

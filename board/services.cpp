// The board's breakpoint services and its ECALL and trap reports. The board
// runs the guest bare: every ending here stops the machine except the
// semihosting writes.
#include <cstdio>
#include <cstring>

#include "board.h"
#include "riscv.h"

namespace {

// Words recognised around an EBREAK.
constexpr uint32_t SEMIHOST_ENTRY_MARKER = 0x01F01013;  // slli x0, x0, 0x1f before the ebreak
constexpr uint32_t SEMIHOST_EXIT_MARKER = 0x40705013;   // srai x0, x0, 7 after it
constexpr uint32_t HALT_MARKER_MASK = 0xFFF;            // opcode and rd fields
constexpr uint32_t HALT_MARKER = 0x037;                 // lui x0, code before the ebreak
constexpr uint32_t HALT_CODE_SHIFT = 12;
constexpr uint32_t SEMIHOST_SEQUENCE_BYTES = 8;         // from the ebreak to after the exit marker

// Semihosting operations in a0.
constexpr uint32_t SEMIHOST_WRITE_CHAR = 3;    // a1: address of the character
constexpr uint32_t SEMIHOST_WRITE_STRING = 4;  // a1: address of a zero-terminated string
constexpr uint32_t SEMIHOST_EXIT = 0x18;

// The exit operation's a1: a status of its own below 256 (as this project's
// guest runtime passes it), or the RISC-V semihosting reason that stands
// for a normal end.
constexpr uint32_t SEMIHOST_STATUS_LIMIT = 256;
constexpr uint32_t SEMIHOST_APPLICATION_EXIT = 0x20026;  // ADP_Stopped_ApplicationExit
constexpr uint32_t HALT_STATUS_MASK = 0xFF;

constexpr int DUMP_PER_LINE = 8;

// The little-endian word at a guest address; false unless it lies wholly in memory.
bool guest_word(uint32_t addr, uint32_t *word) {
    if (uint64_t(addr) + 4 > board.mem_size) return false;
    const uint8_t *p = board.mem_base + addr;
    *word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}

void board_stop(rv_state *rv, int32_t status) {
    board.guest_status = status;
    board.stop_requested = 1;
    rv_stop(rv);
}

int32_t semihost_exit_status(uint32_t reason) {
    if (reason < SEMIHOST_STATUS_LIMIT) return int32_t(reason);
    return reason == SEMIHOST_APPLICATION_EXIT ? 0 : BOARD_STATUS_FAILED;
}

void write_guest_char(uint32_t addr) {
    if (addr < board.mem_size) board_serial_write(board.mem_base + addr, 1);
}

// Writes up to the first zero byte or the end of guest memory.
void write_guest_string(uint32_t addr) {
    if (addr >= board.mem_size) return;
    const uint8_t *start = board.mem_base + addr;
    size_t available = board.mem_size - addr;
    const void *zero = std::memchr(start, 0, available);
    board_serial_write(start, zero ? size_t(static_cast<const uint8_t *>(zero) - start) : available);
}

// A line of eight registers as name=value, in hexadecimal.
void dump_line(const char *const names[], const uint32_t values[]) {
    for (int i = 0; i < DUMP_PER_LINE; i++)
        std::fprintf(stderr, "%s=%08x%c", names[i], values[i], i + 1 == DUMP_PER_LINE ? '\n' : ' ');
}

// --dump-regs, after the report of a stop: pc and fcsr, then the integer and
// the float registers.
void dump_registers(const rv_state *rv) {
    if (!board.dump_registers) return;
    std::fprintf(stderr, "pc=%08x fcsr=%08x\n", rv->PC, rv->fcsr);
    for (int i = 0; i < 32; i += DUMP_PER_LINE) dump_line(RV_INT_REGISTER_NAMES + i, rv->X + i);
    for (int i = 0; i < 32; i += DUMP_PER_LINE) dump_line(RV_FLOAT_REGISTER_NAMES + i, rv->F + i);
}

void semihost_call(rv_state *rv, uint32_t operation, uint32_t parameter) {
    switch (operation) {
    case SEMIHOST_WRITE_CHAR: write_guest_char(parameter); break;
    case SEMIHOST_WRITE_STRING: write_guest_string(parameter); break;
    case SEMIHOST_EXIT: board_stop(rv, semihost_exit_status(parameter)); break;
    default: break;
    }
}

}  // namespace

void board_ebreak_hook(rv_state *rv) {
    uint32_t pc = rv_get_pc(rv);
    uint32_t before = 0, after = 0;
    bool has_before = pc > 3 && guest_word(pc - 4, &before);
    if (has_before && before == SEMIHOST_ENTRY_MARKER && guest_word(pc + 4, &after) &&
        after == SEMIHOST_EXIT_MARKER) {
        semihost_call(rv, rv_get_reg(rv, REG_A0), rv_get_reg(rv, REG_A1));
        rv_set_pc(rv, pc + SEMIHOST_SEQUENCE_BYTES);
        return;
    }
    if (has_before && (before & HALT_MARKER_MASK) == HALT_MARKER) {
        uint32_t code = before >> HALT_CODE_SHIFT;
        std::fprintf(stderr, "HALT %u at %08X, called from %08X\n", code, pc, rv_get_reg(rv, REG_RA));
        board_stop(rv, int32_t(code & HALT_STATUS_MASK));
    } else {
        std::fprintf(stderr, "unexpected breakpoint at %08X, ra %08X\n", pc, rv_get_reg(rv, REG_RA));
        board_stop(rv, BOARD_STATUS_FAILED);
    }
    dump_registers(rv);
}

void board_ecall_hook(rv_state *rv) {
    std::fprintf(stderr, "unhandled ECALL\n");
    board_stop(rv, BOARD_STATUS_FAILED);
    dump_registers(rv);
}

// Reports the cause of the trap just raised: the trap step stores it in the
// supervisor pair in user and supervisor mode and in the machine pair otherwise.
void board_trap_hook(rv_state *rv) {
    std::fprintf(stderr, "trap: cause %d, PC %08X\n", int32_t(trap_cause(rv)), rv_get_pc(rv));
    board.guest_status = BOARD_STATUS_FAILED;
    board.stop_requested = 1;
    dump_registers(rv);
}

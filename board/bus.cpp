// The board's memory callbacks: RAM from address 0 with the framebuffer's
// written rows tracked for the screen, nothing above RAM, and the register
// block in the top 64 bytes of the address space; and the RAM window that
// lets the hart reach RAM without them, watching the framebuffer.
#include <bit>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "input.h"
#include "screen.h"
#include "sd.h"

static_assert(std::endian::native == std::endian::little, "guest memory is accessed in host byte order");

uint32_t (*board_clock)() = Screen$GetTicks;
void (*board_serial_tap)(uint8_t byte) = nullptr;

namespace {

// Constant registers.
constexpr uint32_t SERIAL_STATUS_VALUE = 2;  // the serial port is always ready
constexpr uint32_t SPI_CONTROL_VALUE = 1;    // the SPI port is always idle

// True when the n bytes from a lie in RAM; computed without wrap-around.
bool in_ram(uint32_t a, uint32_t n) { return uint64_t(a) + n <= board.mem_size; }

bool in_registers(uint32_t a) { return a >= MMIO_BASE; }

template <typename T>
T ram_load(uint32_t a) {
    T v;
    memcpy(&v, board.mem_base + a, sizeof v);
    return v;
}

// Widens the band of framebuffer rows to show for a store of n bytes at a.
void mark_rows(uint32_t a, uint32_t n) {
    const uint32_t offset = a - FB_BASE;
    if (offset >= FB_SIZE) return;
    const int32_t first = int32_t(offset / FB_ROW_BYTES);
    const int32_t last = int32_t((offset + n - 1) / FB_ROW_BYTES);
    if (first < board.dirty_min) board.dirty_min = first;
    if (last > board.dirty_max) board.dirty_max = last;
}

template <typename T>
void ram_store(uint32_t a, T v) {
    memcpy(board.mem_base + a, &v, sizeof v);
    mark_rows(a, sizeof v);
}

// ---- the register block ----

uint32_t read_timer() { return board_clock(); }
uint32_t read_serial_status() { return SERIAL_STATUS_VALUE; }
uint32_t read_spi_data() { return board.spi_rx; }
uint32_t read_spi_control() { return SPI_CONTROL_VALUE; }

void write_serial(uint32_t v) {
    const uint8_t byte = uint8_t(v);
    board_serial_write(&byte, 1);
    if (board_serial_tap) board_serial_tap(byte);
}

// One register: what a load returns, what a debugger's peek returns where
// the load takes or consumes something (null: the load itself is pure), and
// what a store does. A null read reads 0; a null write ignores the store.
struct register_row {
    uint32_t address;
    uint32_t (*read)();
    uint32_t (*peek)();
    void (*write)(uint32_t v);
};

constexpr register_row REGISTERS[] = {
    {MMIO_TIMER, read_timer, nullptr, nullptr},
    {MMIO_SERIAL, nullptr, nullptr, write_serial},
    {MMIO_SERIAL_STATUS, read_serial_status, nullptr, nullptr},
    {MMIO_SPI_DATA, read_spi_data, nullptr, sd_spi_write_data},
    {MMIO_SPI_CONTROL, read_spi_control, nullptr, sd_spi_write_control},
    {MMIO_INPUT_STATUS, input_read_status, input_peek_status, nullptr},
    {MMIO_KEYBOARD, input_read_keyboard, input_peek_keyboard, nullptr},
};

// The row of the register at a, or null where the block has none.
const register_row *register_at(uint32_t a) {
    for (const register_row &row : REGISTERS)
        if (row.address == a) return &row;
    return nullptr;
}

// Register accesses are rare and may call out: kept out of line, so that the
// RAM paths of the callbacks need no stack frame.
[[gnu::noinline, gnu::cold]] uint32_t register_read(uint32_t a) {
    const register_row *row = register_at(a);
    return row && row->read ? row->read() : 0;
}

// The value a read would show, taking and consuming nothing.
[[gnu::noinline, gnu::cold]] uint32_t register_peek(uint32_t a) {
    const register_row *row = register_at(a);
    return row && row->peek ? row->peek() : register_read(a);
}

[[gnu::noinline, gnu::cold]] void register_write(uint32_t a, uint32_t v) {
    const register_row *row = register_at(a);
    if (row && row->write) row->write(v);
}

// Narrow register accesses address the register that holds them.
uint32_t register_of(uint32_t a) { return a & ~3u; }

}  // namespace

ram_window board_ram_window() { return {board.mem_base, board.mem_size, FB_BASE, FB_SIZE}; }

uint32_t board_fetch_insn(rv_state *, uint32_t a) {
    if (in_ram(a, 4)) return ram_load<uint32_t>(a);
    fprintf(stderr, "fetch outside memory at %08X\n", a);
    board.guest_status = BOARD_STATUS_FAILED;
    board.stop_requested = 1;
    return 0;
}

uint32_t board_read_word(rv_state *, uint32_t a) {
    if (in_ram(a, 4)) return ram_load<uint32_t>(a);
    return in_registers(a) ? register_read(a) : 0;
}

uint16_t board_read_half(rv_state *, uint32_t a) {
    if (in_ram(a, 2)) return ram_load<uint16_t>(a);
    return in_registers(a) ? uint16_t(register_read(register_of(a))) : 0;
}

uint8_t board_read_byte(rv_state *, uint32_t a) {
    if (in_ram(a, 1)) return board.mem_base[a];
    return in_registers(a) ? uint8_t(register_read(register_of(a))) : 0;
}

uint8_t board_peek_byte(uint32_t a) {
    if (in_ram(a, 1)) return board.mem_base[a];
    return in_registers(a) ? uint8_t(register_peek(register_of(a))) : 0;
}

void board_write_word(rv_state *, uint32_t a, uint32_t v) {
    if (in_ram(a, 4))
        ram_store(a, v);
    else if (in_registers(a))
        register_write(a, v);
}

void board_write_half(rv_state *, uint32_t a, uint16_t v) {
    if (in_ram(a, 2))
        ram_store(a, v);
    else if (in_registers(a))
        register_write(register_of(a), v);
}

void board_write_byte(rv_state *, uint32_t a, uint8_t v) {
    if (in_ram(a, 1))
        ram_store(a, v);
    else if (in_registers(a))
        register_write(register_of(a), v);
}

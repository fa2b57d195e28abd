// Placeholders for the board's parts not yet written: weak definitions that
// the real ones replace at link time. Removed once every part exists.
#include "board.h"
#include "input.h"
#include "sd.h"
#include "screen.h"

[[gnu::weak]] void sd_open(const char *) {}
[[gnu::weak]] void sd_close() {}
// Leaves board.spi_rx untouched, so the SPI data register keeps reading its initial 0.
[[gnu::weak]] void sd_spi_write_data(uint32_t) {}
[[gnu::weak]] void sd_spi_write_control(uint32_t) {}
// Bits 12 and up hold y counted from the bottom row, so this is x 0, y 767: the top left corner,
// with no button down and no key waiting.
[[gnu::weak]] uint32_t input_read_status() { return 767u << 12; }
[[gnu::weak]] uint32_t input_read_keyboard() { return 0; }
[[gnu::weak]] void board_ebreak_hook(rv_state *) {}
[[gnu::weak]] void board_ecall_hook(rv_state *) {}
[[gnu::weak]] void board_trap_hook(rv_state *) {}
// board_clock starts out pointing here, so the timer register would stay at 0.
extern "C" [[gnu::weak]] uint32_t Screen$GetTicks() { return 0; }
[[gnu::weak]] void board_screen_open() {}
[[gnu::weak]] bool board_display_pass() { return true; }
[[gnu::weak]] void board_screen_close() {}
// An all-zero word is an illegal instruction in RISC-V; no stop is requested here.
[[gnu::weak]] uint32_t board_fetch_insn(rv_state *, uint32_t) { return 0; }
[[gnu::weak]] uint32_t board_read_word(rv_state *, uint32_t) { return 0; }
[[gnu::weak]] uint16_t board_read_half(rv_state *, uint32_t) { return 0; }
[[gnu::weak]] uint8_t board_read_byte(rv_state *, uint32_t) { return 0; }
// Dropped stores also leave the dirty-row band alone.
[[gnu::weak]] void board_write_word(rv_state *, uint32_t, uint32_t) {}
[[gnu::weak]] void board_write_half(rv_state *, uint32_t, uint16_t) {}
[[gnu::weak]] void board_write_byte(rv_state *, uint32_t, uint8_t) {}

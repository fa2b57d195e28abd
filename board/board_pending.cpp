// Placeholders for the board's parts not yet written: weak definitions that
// the real ones replace at link time. Removed once every part exists.
#include "board.h"
#include "input.h"
#include "sd.h"
#include "screen.h"

[[gnu::weak]] void sd_open(const char *) {}
[[gnu::weak]] void sd_close() {}
[[gnu::weak]] void sd_spi_write_data(uint32_t) {}
[[gnu::weak]] void sd_spi_write_control(uint32_t) {}
[[gnu::weak]] uint32_t input_read_status() { return 767u << 12; }
[[gnu::weak]] uint32_t input_read_keyboard() { return 0; }
[[gnu::weak]] void board_ebreak_hook(rv_state *) {}
[[gnu::weak]] void board_ecall_hook(rv_state *) {}
[[gnu::weak]] void board_trap_hook(rv_state *) {}
extern "C" [[gnu::weak]] uint32_t Screen$GetTicks() { return 0; }

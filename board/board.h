// The board around the hart: the process-wide record shared by start-up, the
// run loop and the board's callbacks, and the memory map they serve.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ring.h"
#include "riscv.h"

// Guest-visible layout.
inline constexpr uint32_t RAM_SIZE = 0x100000;          // 1 MiB from address 0
inline constexpr uint32_t FB_BASE = 0xE7F00;            // 1-bit framebuffer inside RAM
inline constexpr uint32_t FB_SIZE = 0x18000;            // 768 rows of 128 bytes
inline constexpr uint32_t FB_ROW_BYTES = 128;
inline constexpr int32_t FB_ROWS = 768;
inline constexpr uint32_t FB_WIDTH = 1024;
inline constexpr uint32_t MMIO_BASE = 0xFFFFFFC0;       // register block: the top 64 bytes

// I/O registers, by exact address.
inline constexpr uint32_t MMIO_TIMER = 0xFFFFFFC0;      // read: milliseconds
inline constexpr uint32_t MMIO_SERIAL = 0xFFFFFFC8;     // write: one byte to standard output
inline constexpr uint32_t MMIO_SERIAL_STATUS = 0xFFFFFFCC;  // read: always 2
inline constexpr uint32_t MMIO_SPI_DATA = 0xFFFFFFD0;   // read: last received; write: transfer
inline constexpr uint32_t MMIO_SPI_CONTROL = 0xFFFFFFD4;    // read: always 1; write: control
inline constexpr uint32_t MMIO_INPUT_STATUS = 0xFFFFFFD8;   // read: mouse and keyboard status
inline constexpr uint32_t MMIO_KEYBOARD = 0xFFFFFFDC;   // read: one scan-code byte

inline constexpr int BUTTON_QUEUE_SIZE = 64;

// The guest's status after a report of a fault (trap, unhandled ECALL,
// unexpected breakpoint, fetch outside memory, interrupted run).
inline constexpr int32_t BOARD_STATUS_FAILED = 1;


struct board_state {
    rv_state *rv;
    uint8_t *mem_base;
    uint32_t mem_size;
    int32_t stop_requested;  // set by a service that wants the machine to stop; never cleared
    int32_t guest_status;    // how the guest stopped, as an exit status (--exit-code); 0 until it does
    int32_t dirty_min;       // framebuffer rows written since the last push to the screen
    int32_t dirty_max;
    uint32_t fb_pushes;      // bands of written rows pushed to the screen so far
    // SPI port
    uint32_t spi_control;
    uint32_t spi_rx;
    // mouse and keyboard registers
    int32_t key_pending;
    int32_t key_code;
    uint8_t buttons_now;
    uint8_t buttons_shown;
    ring_buffer<uint8_t, BUTTON_QUEUE_SIZE> button_queue;  // button states waiting to be shown
    uint32_t last_pop_ms;
    bool dump_registers;  // --dump-regs: the registers follow the report of a fault or a HALT
};

extern board_state board;

// The millisecond clock of the timer register and of the button pacing:
// Screen$GetTicks unless a run or a test installs its own.
extern uint32_t (*board_clock)();
// When set, sees every byte the guest writes to the serial register, after
// it has gone to the serial output.
extern void (*board_serial_tap)(uint8_t byte);

// The guest's serial output (the serial register and the semihosting
// writes): standard output unless board_serial_open names a file ("-":
// standard output). Opening creates or empties the file; false after one
// line on standard error.
bool board_serial_open(const char *path);
// Writes the bytes and flushes them, so that a reader sees each as it comes.
void board_serial_write(const void *bytes, size_t length);
// Closes the file; false after one line on standard error when any write to
// it failed.
bool board_serial_close();

// RAM for the hart to reach directly; framebuffer stores still come to the
// write callbacks, which widen the band of rows to show.
ram_window board_ram_window();

// The board's seven memory callbacks for hart_io.
uint32_t board_fetch_insn(rv_state *rv, uint32_t addr);
uint32_t board_read_word(rv_state *rv, uint32_t addr);
uint16_t board_read_half(rv_state *rv, uint32_t addr);
uint8_t board_read_byte(rv_state *rv, uint32_t addr);
void board_write_word(rv_state *rv, uint32_t addr, uint32_t value);
void board_write_half(rv_state *rv, uint32_t addr, uint16_t value);
void board_write_byte(rv_state *rv, uint32_t addr, uint8_t value);
// The byte a guest byte load would read, without the side effects of a load
// from the input registers: what a debugger shows.
uint8_t board_peek_byte(uint32_t addr);

// The board's event callbacks: breakpoint services, ECALL and trap reports.
void board_ebreak_hook(rv_state *rv);
void board_ecall_hook(rv_state *rv);
void board_trap_hook(rv_state *rv);

// The display's attachment: opened at start-up unless running headless, the
// window scale times the screen or full screen (ends the process when the
// window cannot be opened), one pass after every slice
// that waits up to wait_ms for the window's first event when there is none
// (false when the user asked to quit), closed at shutdown.
void board_screen_open(int32_t scale, bool fullscreen);
// Without a window: the framebuffer described to the Screen module all the
// same, for pictures of it and for scripted mouse positions.
void board_screen_headless();
bool board_display_pass(int32_t wait_ms);
// How many times the guest's writes to the framebuffer have reached the
// screen, counting those not pushed yet (headless nothing else pushes
// them): a change of the count says the picture may have changed.
uint32_t board_screen_version();
void board_screen_close();

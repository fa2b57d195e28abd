/* Writes one block inside the disk image and one far past its end, and
 * prints what the card answered to each. Where the file cannot grow (a full
 * file system, a file-size limit) the second write must fail and leave
 * nothing of itself behind. */
#include "sd.h"
#include "veltrin.h"

#define INSIDE_BLOCK 1
#define PAST_END_BLOCK 200

static uint8_t buffer[SD_BLOCK_BYTES];

static void write_and_report(uint32_t block, uint8_t seed) {
    for (uint32_t i = 0; i < SD_BLOCK_BYTES; i++) buffer[i] = (uint8_t)(seed + i);
    int result = sd_write_block(block, buffer);
    serial_puts("write ");
    serial_print_udec(block);
    serial_putc(' ');
    serial_print_dec(result);
    serial_putc(' ');
    serial_print_hex(sd_last_data_response());
    serial_putc('\n');
}

int main(void) {
    if (sd_init() != SD_OK) exit_with_status(1);
    write_and_report(INSIDE_BLOCK, 0x11);
    write_and_report(PAST_END_BLOCK, 0x22);
    exit_with_status(0);
}

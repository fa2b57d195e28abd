/* Writes one block, says so once the card has accepted it, and then spins
 * without touching the card again, so that nothing but the acknowledged write
 * itself can have put the block in the image when the host kills the run. */
#include "sd.h"
#include "veltrin.h"

#define ACKNOWLEDGED_BLOCK 6
#define DATA_ACCEPTED 0x05

static uint8_t buffer[SD_BLOCK_BYTES];

int main(void) {
    if (sd_init() != SD_OK) exit_with_status(1);
    for (uint32_t i = 0; i < SD_BLOCK_BYTES; i++) buffer[i] = (uint8_t)(0xC3 ^ i ^ (i >> 8));
    int result = sd_write_block(ACKNOWLEDGED_BLOCK, buffer);
    if (result != SD_OK || sd_last_data_response() != DATA_ACCEPTED) exit_with_status(2);
    serial_puts("block 6 accepted\n");
    for (;;) {
    }
}

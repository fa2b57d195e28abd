/* Guest driver for the board's SD card on the SPI port: bring-up of a
 * high-capacity card and single-block reads and writes, with the data phase
 * carried by 8-bit or 32-bit SPI transfers. */
#ifndef GUEST_SD_H
#define GUEST_SD_H

#include <stdint.h>

#define SD_BLOCK_BYTES 512

/* Results: 0 on success, a negative code otherwise. */
enum sd_result {
    SD_OK = 0,
    SD_ERR_NO_CARD = -1,      /* no idle answer to GO_IDLE_STATE */
    SD_ERR_INTERFACE = -2,    /* SEND_IF_COND not echoed: not a version 2 card */
    SD_ERR_NOT_READY = -3,    /* the card did not leave the idle state */
    SD_ERR_COMMAND = -4,      /* a command was answered with an error bit */
    SD_ERR_READ = -5,         /* a data error token, or no token, instead of a block */
    SD_ERR_WRITE = -6,        /* the data response did not accept the block */
};

/* How the 512 bytes of a block travel. */
enum sd_width {
    SD_WIDTH_BYTES = 0,       /* one byte per SPI transfer */
    SD_WIDTH_WORDS = 1,       /* four bytes per SPI transfer */
};

/* Brings the card up; must succeed before blocks are read or written. */
int sd_init(void);
void sd_set_width(enum sd_width width);
int sd_read_block(uint32_t block, uint8_t *out);
int sd_write_block(uint32_t block, const uint8_t *in);
/* The data response byte of the last block write (0x05: accepted). */
uint8_t sd_last_data_response(void);

#endif

/* SD card driver over the board's SPI port. Every operation selects the
 * card, exchanges a command frame and its data, and deselects it again. */
#include "sd.h"

/* SPI port registers. */
#define SPI_DATA ((volatile uint32_t *)0xFFFFFFD0u)    /* write: transfer; read: bytes received */
#define SPI_CONTROL ((volatile uint32_t *)0xFFFFFFD4u) /* chip selects and transfer width */
#define SPI_SELECT_CARD 1u  /* chip select 0: the SD card */
#define SPI_WIDE 4u         /* data writes carry four bytes, least significant first */

/* Commands; ACMDs follow APP_CMD. */
#define CMD_GO_IDLE_STATE 0
#define CMD_SEND_IF_COND 8
#define CMD_SET_BLOCKLEN 16
#define CMD_READ_SINGLE_BLOCK 17
#define CMD_WRITE_BLOCK 24
#define CMD_APP_CMD 55
#define CMD_READ_OCR 58
#define ACMD_SD_SEND_OP_COND 41

#define CRC_GO_IDLE_STATE 0x95  /* the two commands sent before CRCs are off */
#define CRC_SEND_IF_COND 0x87
#define CRC_UNCHECKED 0x01      /* end bit only: the card ignores CRCs in SPI mode */

#define IF_COND_ARGUMENT 0x1AAu /* 2.7 to 3.6 V, check pattern 0xAA */
#define IF_COND_PATTERN 0xAA
#define IF_COND_VOLTAGE 0x01
#define OP_COND_HCS (1u << 30)  /* the host supports high-capacity cards */
#define OCR_CCS (1u << 30)      /* high capacity: addressed by block number */

#define LINE_IDLE 0xFF          /* the line without data; also the fill byte */
#define R1_READY 0x00
#define R1_IDLE 0x01
#define R1_NOT_A_RESPONSE 0x80  /* R1 bytes have the top bit clear */
#define TOKEN_START_BLOCK 0xFE
#define DATA_RESPONSE_MASK 0x1F
#define DATA_ACCEPTED 0x05
#define CARD_BUSY 0x00          /* held low while the card programs a block */

#define WAKE_UP_BYTES 10        /* at least 74 clocks with the card deselected */
#define RESPONSE_TRIES 16
#define TOKEN_TRIES 100000
#define INIT_TRIES 1000
#define BUSY_TRIES 1000000

static int block_addressing;
static enum sd_width data_width = SD_WIDTH_BYTES;
static uint8_t last_data_response;

static uint8_t spi_byte(uint8_t out) {
    *SPI_DATA = out;
    return (uint8_t)*SPI_DATA;
}

static uint32_t spi_word(uint32_t out) {
    *SPI_DATA = out;
    return *SPI_DATA;
}

static void card_select(void) { *SPI_CONTROL = SPI_SELECT_CARD; }

static void card_deselect(void) {
    *SPI_CONTROL = 0;
    spi_byte(LINE_IDLE);  /* clocks for the card to release the line */
}

/* Sends a command frame; returns its R1 byte, or LINE_IDLE when none came. */
static uint8_t command(uint8_t index, uint32_t arg, uint8_t crc) {
    spi_byte(LINE_IDLE);
    spi_byte((uint8_t)(0x40 | index));
    for (int shift = 24; shift >= 0; shift -= 8) spi_byte((uint8_t)(arg >> shift));
    spi_byte(crc);
    for (int i = 0; i < RESPONSE_TRIES; i++) {
        uint8_t r = spi_byte(LINE_IDLE);
        if (!(r & R1_NOT_A_RESPONSE)) return r;
    }
    return LINE_IDLE;
}

static uint32_t receive_u32_be(void) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | spi_byte(LINE_IDLE);
    return v;
}

/* Words of a block buffer, which may alias its bytes. */
typedef uint32_t __attribute__((may_alias)) block_word;

static int word_aligned(const void *p) { return ((uintptr_t)p & 3) == 0; }

/* A word of the line carries four bytes of the block, the first in bits 0..7. */
static void receive_words(uint8_t *out) {
    if (word_aligned(out)) {
        block_word *words = (block_word *)out;
        for (int i = 0; i < SD_BLOCK_BYTES / 4; i++) words[i] = spi_word(0xFFFFFFFFu);
        return;
    }
    for (int i = 0; i < SD_BLOCK_BYTES; i += 4) {
        uint32_t w = spi_word(0xFFFFFFFFu);
        for (int k = 0; k < 4; k++) out[i + k] = (uint8_t)(w >> 8 * k);
    }
}

static void send_words(const uint8_t *in) {
    if (word_aligned(in)) {
        const block_word *words = (const block_word *)in;
        for (int i = 0; i < SD_BLOCK_BYTES / 4; i++) spi_word(words[i]);
        return;
    }
    for (int i = 0; i < SD_BLOCK_BYTES; i += 4) {
        uint32_t w = 0;
        for (int k = 0; k < 4; k++) w |= (uint32_t)in[i + k] << 8 * k;
        spi_word(w);
    }
}

static void receive_data(uint8_t *out) {
    if (data_width == SD_WIDTH_BYTES) {
        for (int i = 0; i < SD_BLOCK_BYTES; i++) out[i] = spi_byte(LINE_IDLE);
        return;
    }
    *SPI_CONTROL = SPI_SELECT_CARD | SPI_WIDE;
    receive_words(out);
    *SPI_CONTROL = SPI_SELECT_CARD;
}

static void send_data(const uint8_t *in) {
    if (data_width == SD_WIDTH_BYTES) {
        for (int i = 0; i < SD_BLOCK_BYTES; i++) spi_byte(in[i]);
        return;
    }
    *SPI_CONTROL = SPI_SELECT_CARD | SPI_WIDE;
    send_words(in);
    *SPI_CONTROL = SPI_SELECT_CARD;
}

static uint8_t wait_while(uint8_t value, int tries) {
    uint8_t r = value;
    for (int i = 0; i < tries && r == value; i++) r = spi_byte(LINE_IDLE);
    return r;
}

static int bring_up(void) {
    if (command(CMD_GO_IDLE_STATE, 0, CRC_GO_IDLE_STATE) != R1_IDLE) return SD_ERR_NO_CARD;
    if (command(CMD_SEND_IF_COND, IF_COND_ARGUMENT, CRC_SEND_IF_COND) != R1_IDLE) return SD_ERR_INTERFACE;
    uint32_t echo = receive_u32_be();
    if ((echo & 0xFF) != IF_COND_PATTERN || (echo >> 8 & 0xF) != IF_COND_VOLTAGE) return SD_ERR_INTERFACE;
    uint8_t r = R1_IDLE;
    for (int i = 0; i < INIT_TRIES && r == R1_IDLE; i++) {
        if (command(CMD_APP_CMD, 0, CRC_UNCHECKED) & ~R1_IDLE) return SD_ERR_COMMAND;
        r = command(ACMD_SD_SEND_OP_COND, OP_COND_HCS, CRC_UNCHECKED);
    }
    if (r == R1_IDLE) return SD_ERR_NOT_READY;
    if (r != R1_READY) return SD_ERR_COMMAND;
    if (command(CMD_READ_OCR, 0, CRC_UNCHECKED) != R1_READY) return SD_ERR_COMMAND;
    block_addressing = (receive_u32_be() & OCR_CCS) != 0;
    if (!block_addressing && command(CMD_SET_BLOCKLEN, SD_BLOCK_BYTES, CRC_UNCHECKED) != R1_READY)
        return SD_ERR_COMMAND;
    return SD_OK;
}

int sd_init(void) {
    *SPI_CONTROL = 0;
    for (int i = 0; i < WAKE_UP_BYTES; i++) spi_byte(LINE_IDLE);
    card_select();
    int result = bring_up();
    card_deselect();
    return result;
}

void sd_set_width(enum sd_width width) { data_width = width; }

static uint32_t card_address(uint32_t block) { return block_addressing ? block : block * SD_BLOCK_BYTES; }

int sd_read_block(uint32_t block, uint8_t *out) {
    card_select();
    int result = SD_ERR_COMMAND;
    if (command(CMD_READ_SINGLE_BLOCK, card_address(block), CRC_UNCHECKED) == R1_READY) {
        result = SD_ERR_READ;
        if (wait_while(LINE_IDLE, TOKEN_TRIES) == TOKEN_START_BLOCK) {
            receive_data(out);
            spi_byte(LINE_IDLE);  /* CRC */
            spi_byte(LINE_IDLE);
            result = SD_OK;
        }
    }
    card_deselect();
    return result;
}

int sd_write_block(uint32_t block, const uint8_t *in) {
    card_select();
    int result = SD_ERR_COMMAND;
    last_data_response = LINE_IDLE;
    if (command(CMD_WRITE_BLOCK, card_address(block), CRC_UNCHECKED) == R1_READY) {
        spi_byte(LINE_IDLE);  /* one byte's gap before the token */
        spi_byte(TOKEN_START_BLOCK);
        send_data(in);
        spi_byte(LINE_IDLE);  /* CRC, unchecked */
        spi_byte(LINE_IDLE);
        last_data_response = wait_while(LINE_IDLE, RESPONSE_TRIES);
        wait_while(CARD_BUSY, BUSY_TRIES);
        result = (last_data_response & DATA_RESPONSE_MASK) == DATA_ACCEPTED ? SD_OK : SD_ERR_WRITE;
    }
    card_deselect();
    return result;
}

uint8_t sd_last_data_response(void) { return last_data_response; }

// The SD card in SPI mode, backed by a disk image file, and the SPI port
// registers that carry its byte stream.
#pragma once

#include <cstdint>
#include <cstdio>

enum sd_card_state : int32_t {
    SD_IDLE = 0,        // waiting for a command frame to start
    SD_COMMAND = 1,     // receiving a command frame
    SD_RESPONSE = 2,    // sending resp
    SD_WAIT_TOKEN = 3,  // waiting for the start token of a write's data block
    SD_DATA = 4,        // receiving the 512 bytes of a write
    SD_CRC = 5,         // receiving the two CRC bytes of a write
};

inline constexpr int SD_BLOCK_SIZE = 512;

struct sd_card {
    FILE *disk;
    bool selected;
    int32_t state;
    uint8_t cmd_frame[6];
    int32_t cmd_len;
    uint8_t resp[520];
    int32_t resp_len;
    int32_t resp_pos;
    uint8_t data[SD_BLOCK_SIZE];
    int32_t data_count;
    uint32_t write_block;
};

extern sd_card sd;

// Opens the image (null: a card without one) and locks it against other
// runs; false after printing why not. With snapshot the image is only read
// and the blocks written during the run are kept apart from it.
bool sd_open(const char *path, bool snapshot = false);
void sd_close();
void sd_select(bool active);
int32_t sd_transfer(uint8_t byte);

// SPI register writes from the board's register block.
void sd_spi_write_data(uint32_t value);
void sd_spi_write_control(uint32_t value);

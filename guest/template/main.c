/* A small guest program: draws a frame and a square, shows the scan codes
   of the keys typed within two seconds (Enter ends early), and saves a line
   of text to block 1 of the SD card. */
#include <stdio.h>
#include <string.h>

#include "sd.h"
#include "veltrin.h"

#define WIDTH 1024
#define HEIGHT 768
#define ROW_WORDS (WIDTH / 32)
#define SCAN_ENTER 0x5A

/* Lights the pixel at column x of screen row y (row 0 at the top): rows are
   stored bottom row first, and bit n of a word is its column n. */
static void set_pixel(int x, int y) {
    FRAMEBUFFER[(HEIGHT - 1 - y) * ROW_WORDS + x / 32] |= 1u << (x % 32);
}

static void draw(void) {
    for (int x = 0; x < WIDTH; x++) {
        set_pixel(x, 0);
        set_pixel(x, HEIGHT - 1);
    }
    for (int y = 0; y < HEIGHT; y++) {
        set_pixel(0, y);
        set_pixel(WIDTH - 1, y);
    }
    for (int y = 100; y < 164; y++)
        for (int x = 100; x < 164; x++) set_pixel(x, y);
}

/* Prints each scan-code byte as it comes; returns how many came. */
static int read_keys(uint32_t milliseconds) {
    int count = 0;
    uint32_t start = *TIMER_MS;
    while (*TIMER_MS - start < milliseconds) {
        if (!(*INPUT_STATUS & INPUT_KEY_WAITING)) {
            __asm__ volatile("wfi"); /* leaves the host idle until the next event or millisecond */
            continue;
        }
        uint32_t byte = *KEYBOARD & 0xFF;
        printf("key %02X\n", (unsigned)byte);
        count++;
        if (byte == SCAN_ENTER) break;
    }
    return count;
}

int main(void) {
    printf("hello from a guest\n");
    draw();
    int keys = read_keys(2000);

    static uint8_t block[SD_BLOCK_BYTES], check[SD_BLOCK_BYTES];
    snprintf((char *)block, sizeof block, "saved by hello: %d key bytes\n", keys);
    if (sd_init() != SD_OK || sd_write_block(1, block) != SD_OK || sd_read_block(1, check) != SD_OK ||
        memcmp(block, check, sizeof block) != 0) {
        printf("the SD card kept nothing\n");
        return 1;
    }
    printf("saved block 1\n");
    return 0;
}

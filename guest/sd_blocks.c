/* Block reads and writes through the SD driver at both transfer widths.
 *
 * For each width it reads a block that the host put in the image and prints
 * its hash, writes a block of a known pattern, reads it back, and copies the
 * host's block to another block at the other width, so that a byte-order
 * fault of either width shows in the image. The copy goes through a buffer
 * at an odd address, which the driver cannot move a word at a time. Every
 * line gives the driver's result; the host judges the hashes and the image's
 * bytes. */
#include "sd.h"
#include "veltrin.h"

/* Blocks of the image used by each width. */
struct plan {
    enum sd_width width;
    const char *name;
    uint32_t host_block;    /* written by the host before the run */
    uint32_t pattern_block; /* written by this program with pattern() */
    uint32_t copy_block;    /* receives host_block, written at the other width */
};

static const struct plan plans[] = {
    {SD_WIDTH_BYTES, "8", 0, 2, 4},
    {SD_WIDTH_WORDS, "32", 1, 3, 5},
};

/* The first block past the end of the host's image of eight blocks. */
#define OUTSIDE_BLOCK 8

static uint8_t storage[SD_BLOCK_BYTES + 4] __attribute__((aligned(4)));
static uint8_t *const buffer = storage;
static uint8_t *const odd_buffer = storage + 1;
static int failures;

/* Byte i of the pattern of block b: no two bytes of a word alike. */
static uint8_t pattern(uint32_t b, uint32_t i) { return (uint8_t)(b * 37 + i * 11 + (i >> 8)); }

/* FNV-1a over a block. */
static uint32_t block_hash(const uint8_t *p) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < SD_BLOCK_BYTES; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

static void count(int result) {
    if (result != SD_OK) failures++;
}

static void report(const char *what, uint32_t block, int result) {
    serial_puts(what);
    serial_putc(' ');
    serial_print_udec(block);
    serial_putc(' ');
    serial_print_dec(result);
}

/* "read B R H": block B read with result R, hash H of the bytes received. */
static void read_and_hash(uint32_t block) {
    for (int i = 0; i < SD_BLOCK_BYTES; i++) buffer[i] = 0x5A; /* not what any card sends */
    int result = sd_read_block(block, buffer);
    count(result);
    report("read", block, result);
    serial_putc(' ');
    serial_print_hex(block_hash(buffer));
    serial_putc('\n');
}

/* "write B R D": block B written from data with result R and data response D. */
static void write_block(uint32_t block, const uint8_t *data) {
    int result = sd_write_block(block, data);
    count(result);
    report("write", block, result);
    serial_puts(" ");
    serial_print_hex(sd_last_data_response());
    serial_putc('\n');
}

static void run_plan(const struct plan *p, enum sd_width other) {
    serial_puts("width ");
    serial_puts(p->name);
    serial_putc('\n');
    sd_set_width(p->width);
    read_and_hash(p->host_block);

    for (uint32_t i = 0; i < SD_BLOCK_BYTES; i++) buffer[i] = pattern(p->pattern_block, i);
    write_block(p->pattern_block, buffer);
    read_and_hash(p->pattern_block);

    count(sd_read_block(p->host_block, odd_buffer));
    sd_set_width(other);
    write_block(p->copy_block, odd_buffer);
    sd_set_width(p->width);
    read_and_hash(OUTSIDE_BLOCK);
}

int main(void) {
    int result = sd_init();
    serial_puts("init ");
    serial_print_dec(result);
    serial_putc('\n');
    if (result != SD_OK) exit_with_status(1);
    run_plan(&plans[0], plans[1].width);
    run_plan(&plans[1], plans[0].width);
    exit_with_status(failures);
}

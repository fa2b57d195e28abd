/* CRC-32 (the IEEE polynomial, table-driven) over a 16 KiB buffer that
   changes a little between passes. */
#include "bench.h"

/* Builds the lookup table, fills the buffer from a fixed seed, then in each pass XORs one byte
   with the pass number and mixes the whole buffer's CRC into the checksum. */
#define BUFFER_SIZE 16384

static uint32_t table[256];
static uint8_t buffer[BUFFER_SIZE];

static void make_table(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        /* Bits leave at the low end: i = 128 shifts down to 1 in seven rounds, and the eighth
           gives 0xEDB88320. */
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
}

static uint32_t crc32(const uint8_t *p, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0x12345678u;
    make_table();
    for (uint32_t i = 0; i < BUFFER_SIZE; i++) buffer[i] = (uint8_t)bench_random(&seed);
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) {
        buffer[bench_random(&seed) % BUFFER_SIZE] ^= (uint8_t)pass;
        sum = bench_mix(sum, crc32(buffer, BUFFER_SIZE));
    }
    return sum;
}

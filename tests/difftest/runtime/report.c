/* Formats the saved state of a generated program as text and hands it to the
   emulator-specific output routine. Freestanding: no C library. */
#include <stdint.h>

#define DATA_WORDS 768 /* the 3 KiB data area */
#define CHUNK_WORDS 16 /* one checksum line per 64 bytes */

struct saved_state {
    uint32_t x[32];
    uint32_t f[32];
    uint32_t fcsr;
};

extern struct saved_state difftest_save;
extern uint32_t difftest_data[DATA_WORDS];

/* Provided by each build: writes len bytes of text, and ends the program. */
void difftest_emit(const char *text, uint32_t len);
void difftest_exit(void) __attribute__((noreturn));

static char report[4096];
static uint32_t used;

static void put(char c) { report[used++] = c; }

static void put_text(const char *s) {
    while (*s) put(*s++);
}

static void put_dec(uint32_t v) {
    if (v >= 10) put_dec(v / 10);
    put((char)('0' + v % 10));
}

static void put_hex(uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) put("0123456789abcdef"[(v >> shift) & 15]);
}

static void put_line(const char *prefix, uint32_t index, uint32_t value) {
    put_text(prefix);
    put_dec(index);
    put(' ');
    put_hex(value);
    put('\n');
}

/* FNV-1a over whole words. */
static uint32_t checksum(const uint32_t *words, uint32_t count, uint32_t h) {
    for (uint32_t i = 0; i < count; i++) h = (h ^ words[i]) * 16777619u;
    return h;
}

void difftest_report(void) {
    for (uint32_t i = 0; i < 32; i++) put_line("x", i, difftest_save.x[i]);
    for (uint32_t i = 0; i < 32; i++) put_line("f", i, difftest_save.f[i]);
    put_text("fcsr ");
    put_hex(difftest_save.fcsr);
    put('\n');
    for (uint32_t i = 0; i < DATA_WORDS / CHUNK_WORDS; i++)
        put_line("m", i, checksum(difftest_data + i * CHUNK_WORDS, CHUNK_WORDS, 2166136261u));
    put_text("sum ");
    put_hex(checksum(difftest_data, DATA_WORDS, 2166136261u));
    put_text("\nend\n");
    difftest_emit(report, used);
    difftest_exit();
}

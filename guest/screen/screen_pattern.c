/* Draws a known pattern into the framebuffer, a piece at a time with pauses
   between them, so that each piece reaches the window as a band of its own;
   says so on serial and spins until the window is closed. Framebuffer row 0
   is the bottom screen row; bit 0 of a row's first word is its leftmost
   pixel; a 1 bit is white. */
#include "veltrin.h"

#define FB_BYTES ((volatile uint8_t *)FRAMEBUFFER)
#define ROW_WORDS 32
#define ROW_BYTES 128
#define ROWS 768

/* Long enough for many slices, and so display passes, to go by. */
static void pause_ms(uint32_t ms) {
    uint32_t start = *TIMER_MS;
    while (*TIMER_MS - start < ms) {
    }
}

static void set_word(int row, int word, uint32_t value) {
    FRAMEBUFFER[row * ROW_WORDS + word] = value;
    pause_ms(10);
}

int main(void) {
    pause_ms(50); /* the window has shown the whole, black screen */
    set_word(0, 0, 0x00000001u);         /* the bottom-left pixel */
    set_word(0, 1, 0x80000000u);         /* pixel 63 of the bottom row */
    set_word(ROWS - 1, 0, 0x0000000Fu);  /* pixels 0 to 3 of the top row */
    set_word(ROWS - 1, 31, 0x80000000u); /* the top-right pixel */
    for (int w = 0; w < ROW_WORDS; w++) FRAMEBUFFER[383 * ROW_WORDS + w] = 0xFFFFFFFFu; /* screen row 384 */
    pause_ms(10);
    for (int r = 0; r < ROWS; r++) FRAMEBUFFER[r * ROW_WORDS + 16] |= 1; /* column 512 */
    pause_ms(10);
    FB_BYTES[700 * ROW_BYTES + 100] = 0x80; /* a byte store: pixel 807 of screen row 67 */
    pause_ms(10);
    serial_puts("drawn\n");
    /* Drawn once: the window must keep showing it while the guest waits. */
    for (;;) wait_for_event();
}

/* Draws without end: a bar moves down the screen one row at a time, so
   that every slice of the run changes the framebuffer, as an animated
   screen does. */
#include "veltrin.h"

#define ROW_WORDS 32
#define ROWS 768

int main(void) {
    for (uint32_t n = 0;; n++) {
        uint32_t row = n % ROWS;
        for (int w = 0; w < ROW_WORDS; w++) FRAMEBUFFER[row * ROW_WORDS + w] ^= 0xFFFFFFFFu;
    }
}

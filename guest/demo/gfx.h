/* Drawing for the demo: everything is drawn into a back buffer in screen
   order (top row first), and gfx_flush copies only the words that were drawn
   since the last flush into the framebuffer, with the mouse pointer laid over
   them. The emulator shows the framebuffer rows written in each slice, so
   drawing little keeps the window fast. */
#ifndef DEMO_GFX_H
#define DEMO_GFX_H

#include <stdint.h>

#define SCREEN_WIDTH 1024
#define SCREEN_HEIGHT 768
#define SCREEN_ROW_WORDS (SCREEN_WIDTH / 32)

/* Fill patterns: one word for even and one for odd screen rows; 1 is white. */
#define PATTERN_WHITE 0xFFFFFFFFu, 0xFFFFFFFFu
#define PATTERN_BLACK 0u, 0u
#define PATTERN_GREY 0x55555555u, 0xAAAAAAAAu

/* Prepares the tables; before anything else. */
void gfx_init(void);
void gfx_fill(int x, int y, int w, int h, uint32_t even_rows, uint32_t odd_rows);
/* A frame of thickness t around the rectangle's inside edge. */
void gfx_frame(int x, int y, int w, int h, int t, uint32_t colour);
/* Character c with its top-left corner at (x, y); x must be a multiple of 8.
   Black on white, or white on black when inverse. */
void gfx_char(int x, int y, unsigned char c, int inverse);
/* The first n characters of s, clipped at the right edge of the screen. */
void gfx_text(int x, int y, const char *s, int n, int inverse);

/* Moves the mouse pointer's tip to (x, y). */
void gfx_set_pointer(int x, int y);
/* Brings the framebuffer up to date with what was drawn and the pointer. */
void gfx_flush(void);

#endif

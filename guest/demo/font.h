/* The demo's bitmap font: 8 x 16 glyphs for the printable ASCII characters. */
#ifndef DEMO_FONT_H
#define DEMO_FONT_H

#include <stdint.h>

#define FONT_WIDTH 8
#define FONT_HEIGHT 16
#define FONT_FIRST 0x20  /* the character of glyph 0 */
#define FONT_COUNT 96    /* 0x20 to 0x7F */
#define FONT_NO_GLYPH 0x7F  /* drawn for every character outside the table */

extern const uint8_t font_glyphs[FONT_COUNT][FONT_HEIGHT];

/* The glyph of character c: FONT_HEIGHT rows, leftmost pixel in the top bit. */
static inline const uint8_t *font_glyph(unsigned char c) {
    if (c < FONT_FIRST || c > FONT_NO_GLYPH) c = FONT_NO_GLYPH;
    return font_glyphs[c - FONT_FIRST];
}

#endif

#include "gfx.h"

#include "font.h"
#include "veltrin.h"

/* The screen as drawn, top row first; pixel x of a row is bit x % 32 of word
   x / 32, as in the framebuffer, whose rows are stored bottom row first. */
static uint32_t back[SCREEN_HEIGHT][SCREEN_ROW_WORDS];

/* Per row, the words drawn since the last flush: first > last when none. */
static uint8_t dirty_first[SCREEN_HEIGHT];
static uint8_t dirty_last[SCREEN_HEIGHT];
static int dirty_top = SCREEN_HEIGHT;  /* rows that may have drawn words */
static int dirty_bottom = -1;

/* The pointer: '#' black, '.' white, ' ' transparent; its tip is the top-left. */
#define POINTER_WIDTH 12
#define POINTER_HEIGHT 19
static const char *const pointer_art[POINTER_HEIGHT] = {
    "#           ",
    "##          ",
    "#.#         ",
    "#..#        ",
    "#...#       ",
    "#....#      ",
    "#.....#     ",
    "#......#    ",
    "#.......#   ",
    "#........#  ",
    "#.........# ",
    "#......#####",
    "#...#..#    ",
    "#..##..#    ",
    "#.#  #..#   ",
    "##   #..#   ",
    "#     #..#  ",
    "      #..#  ",
    "       ##   ",
};
/* The same as bits, leftmost pixel in bit 0: mask of drawn pixels, white ones. */
static uint16_t pointer_mask[POINTER_HEIGHT];
static uint16_t pointer_white[POINTER_HEIGHT];
static int pointer_x, pointer_y;          /* where it is to be drawn */
static int pointer_shown_x = -1000, pointer_shown_y = -1000;  /* where the framebuffer has it */

static uint8_t reversed_bits[256];  /* bit order of a byte flipped */

void gfx_init(void) {
    for (int y = 0; y < SCREEN_HEIGHT; y++) {
        dirty_first[y] = SCREEN_ROW_WORDS - 1;
        dirty_last[y] = 0;
    }
    for (int b = 0; b < 256; b++) {
        uint8_t r = 0;
        for (int i = 0; i < 8; i++)
            if (b & (1 << i)) r |= (uint8_t)(0x80 >> i);
        reversed_bits[b] = r;
    }
    for (int y = 0; y < POINTER_HEIGHT; y++) {
        for (int x = 0; x < POINTER_WIDTH; x++) {
            char p = pointer_art[y][x];
            if (p != ' ') pointer_mask[y] |= (uint16_t)(1u << x);
            if (p == '.') pointer_white[y] |= (uint16_t)(1u << x);
        }
    }
}

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Records that rows y0..y1-1 changed in the pixels x0..x1-1 (clipped). */
static void mark(int x0, int y0, int x1, int y1) {
    x0 = clamp(x0, 0, SCREEN_WIDTH);
    x1 = clamp(x1, 0, SCREEN_WIDTH);
    y0 = clamp(y0, 0, SCREEN_HEIGHT);
    y1 = clamp(y1, 0, SCREEN_HEIGHT);
    if (x0 >= x1 || y0 >= y1) return;
    uint8_t first = (uint8_t)(x0 / 32), last = (uint8_t)((x1 - 1) / 32);
    for (int y = y0; y < y1; y++) {
        if (first < dirty_first[y]) dirty_first[y] = first;
        if (last > dirty_last[y]) dirty_last[y] = last;
    }
    if (y0 < dirty_top) dirty_top = y0;
    if (y1 - 1 > dirty_bottom) dirty_bottom = y1 - 1;
}

/* The bits of a word that hold the pixels x0..x1-1, for the word at pixel base. */
static uint32_t span_mask(int base, int x0, int x1) {
    int lo = x0 > base ? x0 - base : 0;
    int hi = x1 < base + 32 ? x1 - base : 32;
    uint32_t upto_hi = hi == 32 ? 0xFFFFFFFFu : (1u << hi) - 1;
    return upto_hi & ~((1u << lo) - 1);
}

void gfx_fill(int x, int y, int w, int h, uint32_t even_rows, uint32_t odd_rows) {
    int x0 = clamp(x, 0, SCREEN_WIDTH), x1 = clamp(x + w, 0, SCREEN_WIDTH);
    int y0 = clamp(y, 0, SCREEN_HEIGHT), y1 = clamp(y + h, 0, SCREEN_HEIGHT);
    if (x0 >= x1 || y0 >= y1) return;
    for (int row = y0; row < y1; row++) {
        uint32_t pattern = row & 1 ? odd_rows : even_rows;
        for (int word = x0 / 32; word <= (x1 - 1) / 32; word++) {
            uint32_t m = span_mask(word * 32, x0, x1);
            back[row][word] = (back[row][word] & ~m) | (pattern & m);
        }
    }
    mark(x0, y0, x1, y1);
}

void gfx_frame(int x, int y, int w, int h, int t, uint32_t colour) {
    gfx_fill(x, y, w, t, colour, colour);
    gfx_fill(x, y + h - t, w, t, colour, colour);
    gfx_fill(x, y + t, t, h - 2 * t, colour, colour);
    gfx_fill(x + w - t, y + t, t, h - 2 * t, colour, colour);
}

void gfx_char(int x, int y, unsigned char c, int inverse) {
    if (x < 0 || x + FONT_WIDTH > SCREEN_WIDTH || (x & 7)) return;
    const uint8_t *glyph = font_glyph(c);
    /* Ink is black (0) on white, white (1) on black. */
    uint8_t flip = inverse ? 0x00 : 0xFF;
    for (int r = 0; r < FONT_HEIGHT; r++) {
        int row = y + r;
        if (row < 0 || row >= SCREEN_HEIGHT) continue;
        ((uint8_t *)back[row])[x / 8] = reversed_bits[glyph[r]] ^ flip;
    }
    mark(x, y, x + FONT_WIDTH, y + FONT_HEIGHT);
}

void gfx_text(int x, int y, const char *s, int n, int inverse) {
    for (int i = 0; i < n && x + FONT_WIDTH <= SCREEN_WIDTH; i++, x += FONT_WIDTH) gfx_char(x, y, (unsigned char)s[i], inverse);
}

void gfx_set_pointer(int x, int y) {
    pointer_x = clamp(x, 0, SCREEN_WIDTH - 1);
    pointer_y = clamp(y, 0, SCREEN_HEIGHT - 1);
}

/* Word `word` of screen row y with the pointer drawn over it. */
static uint32_t with_pointer(int y, int word, uint32_t v) {
    int r = y - pointer_y;
    if (r < 0 || r >= POINTER_HEIGHT) return v;
    int shift = pointer_x - word * 32;  /* where the pointer's bit 0 lands in this word */
    if (shift <= -POINTER_WIDTH || shift >= 32) return v;
    uint32_t mask, white;
    if (shift >= 0) {
        mask = (uint32_t)pointer_mask[r] << shift;
        white = (uint32_t)pointer_white[r] << shift;
    } else {
        mask = (uint32_t)pointer_mask[r] >> -shift;
        white = (uint32_t)pointer_white[r] >> -shift;
    }
    return (v & ~mask) | white;
}

void gfx_flush(void) {
    if (pointer_x != pointer_shown_x || pointer_y != pointer_shown_y) {
        mark(pointer_shown_x, pointer_shown_y, pointer_shown_x + POINTER_WIDTH, pointer_shown_y + POINTER_HEIGHT);
        mark(pointer_x, pointer_y, pointer_x + POINTER_WIDTH, pointer_y + POINTER_HEIGHT);
        pointer_shown_x = pointer_x;
        pointer_shown_y = pointer_y;
    }
    for (int y = dirty_top; y <= dirty_bottom; y++) {
        volatile uint32_t *fb_row = FRAMEBUFFER + (SCREEN_HEIGHT - 1 - y) * SCREEN_ROW_WORDS;
        for (int word = dirty_first[y]; word <= dirty_last[y]; word++) {
            uint32_t v = with_pointer(y, word, back[y][word]);
            /* Unchanged words are not stored, so they do not count as drawn. */
            if (fb_row[word] != v) fb_row[word] = v;
        }
        dirty_first[y] = SCREEN_ROW_WORDS - 1;
        dirty_last[y] = 0;
    }
    dirty_top = SCREEN_HEIGHT;
    dirty_bottom = -1;
}

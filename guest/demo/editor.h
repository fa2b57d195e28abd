/* The text being edited: a buffer of characters with '\n' between lines, a
   cursor, and the layout of the text into rows of at most EDITOR_COLS
   characters (longer lines wrap), of which EDITOR_ROWS are visible. */
#ifndef DEMO_EDITOR_H
#define DEMO_EDITOR_H

#include <stdint.h>

#include "layout.h"

#define EDITOR_COLS TEXT_COLS
#define EDITOR_ROWS TEXT_ROWS
#define EDITOR_TEXT_MAX 16384   /* bytes of text at most */
#define EDITOR_TAB_WIDTH 4

struct editor {
    char text[EDITOR_TEXT_MAX];
    uint32_t length;
    uint32_t cursor;            /* index into text, 0 to length */
    /* Row r shows text[row_start[r] ..] up to the row's end: a '\n' (not
       shown), EDITOR_COLS characters, or the end of the text. A row of
       EDITOR_COLS characters is always followed by another row. */
    uint16_t row_start[EDITOR_TEXT_MAX + 1];
    uint32_t rows;
    uint32_t top;               /* first visible row */
    int goal_col;               /* column kept by up and down, or -1 */
    int modified;               /* changed since loaded or saved */
};

/* Starts with the given text (cut at EDITOR_TEXT_MAX) and the cursor at its end. */
void editor_load(struct editor *ed, const char *text, uint32_t length);
/* Applies an editing key; returns 0 when the key does nothing here. */
int editor_key(struct editor *ed, int key);
/* Puts the cursor at visible row row, column col, or as near as the text allows. */
void editor_click(struct editor *ed, int row, int col);
/* The character shown at visible row row, column col: 0 for none. */
char editor_char_at(const struct editor *ed, int row, int col);
/* Row of the text and column the cursor is at. */
void editor_cursor_position(const struct editor *ed, uint32_t *row, uint32_t *col);

#endif

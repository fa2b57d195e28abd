#include "editor.h"

#include <string.h>

#include "keys.h"

/* Characters of row r: its length without the '\n' that ends it. */
static uint32_t row_length(const struct editor *ed, uint32_t r) {
    uint32_t start = ed->row_start[r];
    uint32_t end = r + 1 < ed->rows ? ed->row_start[r + 1] : ed->length;
    if (end > start && ed->text[end - 1] == '\n') end--;
    return end - start;
}

static void layout(struct editor *ed) {
    uint32_t r = 0, start = 0;
    ed->row_start[r++] = 0;
    for (uint32_t i = 0; i < ed->length; i++) {
        if (ed->text[i] == '\n') {
            start = i + 1;
            ed->row_start[r++] = (uint16_t)start;
        } else if (i + 1 - start == EDITOR_COLS) {
            start = i + 1;
            ed->row_start[r++] = (uint16_t)start;
        }
    }
    ed->rows = r;
}

/* The row holding text index i: the last row that starts at or before it. */
static uint32_t row_of(const struct editor *ed, uint32_t i) {
    uint32_t lo = 0, hi = ed->rows - 1;
    while (lo < hi) {
        uint32_t mid = (lo + hi + 1) / 2;
        if (ed->row_start[mid] <= i) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

void editor_cursor_position(const struct editor *ed, uint32_t *row, uint32_t *col) {
    *row = row_of(ed, ed->cursor);
    *col = ed->cursor - ed->row_start[*row];
}

/* Scrolls so that the cursor's row is visible. */
static void follow_cursor(struct editor *ed) {
    uint32_t row = row_of(ed, ed->cursor);
    if (row < ed->top) ed->top = row;
    if (row >= ed->top + EDITOR_ROWS) ed->top = row - EDITOR_ROWS + 1;
    if (ed->top + EDITOR_ROWS > ed->rows) ed->top = ed->rows > EDITOR_ROWS ? ed->rows - EDITOR_ROWS : 0;
}

void editor_load(struct editor *ed, const char *text, uint32_t length) {
    if (length > EDITOR_TEXT_MAX) length = EDITOR_TEXT_MAX;
    memcpy(ed->text, text, length);
    ed->length = length;
    ed->cursor = length;
    ed->top = 0;
    ed->goal_col = -1;
    ed->modified = 0;
    layout(ed);
    follow_cursor(ed);
}

static int insert(struct editor *ed, const char *s, uint32_t n) {
    if (ed->length + n > EDITOR_TEXT_MAX) return 0;
    memmove(ed->text + ed->cursor + n, ed->text + ed->cursor, ed->length - ed->cursor);
    memcpy(ed->text + ed->cursor, s, n);
    ed->length += n;
    ed->cursor += n;
    return 1;
}

static int erase(struct editor *ed, uint32_t at) {
    if (at >= ed->length) return 0;
    memmove(ed->text + at, ed->text + at + 1, ed->length - at - 1);
    ed->length--;
    ed->cursor = at;
    return 1;
}

/* Moves to column col of row row, or to the row's end when it is shorter. */
static void move_to(struct editor *ed, uint32_t row, uint32_t col) {
    uint32_t length = row_length(ed, row);
    /* The end of a full row is the start of the next one. */
    uint32_t last = length == EDITOR_COLS ? length - 1 : length;
    ed->cursor = ed->row_start[row] + (col < last ? col : last);
}

static void move_rows(struct editor *ed, int delta) {
    uint32_t row, col;
    editor_cursor_position(ed, &row, &col);
    if (ed->goal_col < 0) ed->goal_col = (int)col;
    int target = (int)row + delta;
    if (target < 0) target = 0;
    if (target >= (int)ed->rows) target = (int)ed->rows - 1;
    move_to(ed, (uint32_t)target, (uint32_t)ed->goal_col);
}

/* Keys that change the text; 0 when the key is not one of them. */
static int edit(struct editor *ed, int key) {
    if (key >= 0x20 && key <= 0x7E) {
        char c = (char)key;
        return insert(ed, &c, 1);
    }
    switch (key) {
    case KEY_ENTER: return insert(ed, "\n", 1);
    case KEY_TAB: {
        uint32_t row, col;
        editor_cursor_position(ed, &row, &col);
        return insert(ed, "    ", EDITOR_TAB_WIDTH - col % EDITOR_TAB_WIDTH);
    }
    case KEY_BACKSPACE: return ed->cursor > 0 && erase(ed, ed->cursor - 1);
    case KEY_DELETE: return erase(ed, ed->cursor);
    default: return 0;
    }
}

/* Keys that move the cursor; 0 when the key is not one of them. */
static int move(struct editor *ed, int key) {
    uint32_t row, col;
    editor_cursor_position(ed, &row, &col);
    switch (key) {
    case KEY_LEFT:
        if (ed->cursor > 0) ed->cursor--;
        return 1;
    case KEY_RIGHT:
        if (ed->cursor < ed->length) ed->cursor++;
        return 1;
    case KEY_HOME: ed->cursor = ed->row_start[row]; return 1;
    case KEY_END: move_to(ed, row, EDITOR_COLS); return 1;
    default: return 0;
    }
}

int editor_key(struct editor *ed, int key) {
    int vertical = key == KEY_UP || key == KEY_DOWN || key == KEY_PAGE_UP || key == KEY_PAGE_DOWN;
    if (vertical) {
        int page = EDITOR_ROWS - 1;
        move_rows(ed, key == KEY_UP ? -1 : key == KEY_DOWN ? 1 : key == KEY_PAGE_UP ? -page : page);
    } else if (edit(ed, key)) {
        ed->modified = 1;
        layout(ed);
    } else if (!move(ed, key)) {
        return 0;
    }
    if (!vertical) ed->goal_col = -1;
    follow_cursor(ed);
    return 1;
}

void editor_click(struct editor *ed, int row, int col) {
    if (row < 0) row = 0;
    if (col < 0) col = 0;
    uint32_t target = ed->top + (uint32_t)row;
    if (target >= ed->rows) {
        /* Below the text: the end of the text. */
        ed->cursor = ed->length;
    } else {
        move_to(ed, target, (uint32_t)col);
    }
    ed->goal_col = -1;
    follow_cursor(ed);
}

char editor_char_at(const struct editor *ed, int row, int col) {
    uint32_t r = ed->top + (uint32_t)row;
    if (r >= ed->rows || (uint32_t)col >= row_length(ed, r)) return 0;
    return ed->text[ed->row_start[r] + (uint32_t)col];
}

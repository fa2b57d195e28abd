/* The demo system: a desktop with a status line, a mouse pointer and a
   notes editor whose text is kept on the SD card. The boot log and every
   save are reported on the serial console, so a run without a window shows
   what happened. */
#include <stdio.h>
#include <string.h>

#include "editor.h"
#include "gfx.h"
#include "keys.h"
#include "layout.h"
#include "sd.h"
#include "store.h"
#include "veltrin.h"

/* Status word fields. */
#define STATUS_X(s) ((int)((s) & 0x3FF))
/* Ten bits reach 1023 but the screen has 768 rows, so the flipped y in main can be negative;
   gfx_set_pointer clamps it for drawing, and inside rejects it for clicks. */
#define STATUS_Y_FROM_BOTTOM(s) ((int)(((s) >> 12) & 0x3FF))
#define STATUS_LEFT_BUTTON (1u << 26)

#define MEMORY_PROBE_STEP 0x10000u    /* memory is probed in 64 KiB steps */
#define MEMORY_PROBE_LIMIT 0x10000000u
#define PROBE_PATTERN 0xA5C3E10Fu

extern char __stack_top[];

/* A line of text on the screen that redraws only the characters that change. */
struct label {
    /* cols must not exceed STATUS_COLS, the size of shown. A 0 in shown equals no character that
       label_set writes, so the first call draws every cell. */
    int x, y, cols, inverse;
    char shown[STATUS_COLS];  /* 0: not drawn yet */
};

static struct editor ed;
static struct keyboard kb;
static struct store_state store;
static int card_ready;
static uint32_t memory_bytes;
static char saved_text[STORE_TEXT_MAX];

static struct label status_label = {0, STATUS_TEXT_Y, STATUS_COLS, 1, {0}};
static struct label info_label = {INFO_X, INFO_Y, INFO_COLS, 0, {0}};
static struct label message_label = {MESSAGE_X, INFO_Y, MESSAGE_COLS, 0, {0}};
/* Each text cell as drawn: the character, plus CELL_CURSOR where the cursor is. */
#define CELL_CURSOR 0x100
/* Zero matches no cell value, since empty cells are stored as spaces; the first update_text
   therefore draws the whole text area. */
static uint16_t shown_cells[TEXT_ROWS][TEXT_COLS];
static uint32_t shown_seconds = 0xFFFFFFFFu;

static void label_set(struct label *l, const char *text) {
    size_t n = strlen(text);
    for (int i = 0; i < l->cols; i++) {
        /* Padding with spaces wipes what a longer earlier text left behind; text beyond cols is
           cut off. */
        char c = i < (int)n ? text[i] : ' ';
        if (l->shown[i] == c) continue;
        l->shown[i] = c;
        gfx_char(l->x + i * CELL_WIDTH, l->y, (unsigned char)c, l->inverse);
    }
}

/* Finds the RAM size: the end of the last 64 KiB step above the program
   whose last word keeps what is stored in it. */
static uint32_t probe_memory(void) {
    /* Starting at the stack top rounded up keeps the test writes off the stack: a top of 0x23456
       gives 0x30000. */
    uint32_t size = ((uint32_t)__stack_top + MEMORY_PROBE_STEP - 1) & ~(MEMORY_PROBE_STEP - 1);
    while (size < MEMORY_PROBE_LIMIT) {
        /* The pointer is volatile so that each write and read back really reaches memory instead
           of being folded away by the compiler. */
        volatile uint32_t *last = (volatile uint32_t *)(size + MEMORY_PROBE_STEP - 4);
        uint32_t kept = *last;
        *last = PROBE_PATTERN;
        int holds = *last == PROBE_PATTERN;
        *last = ~PROBE_PATTERN;
        /* The second, inverted pattern makes every bit hold both 0 and 1, so a location that reads
           as a constant cannot pass. The old content is put back before the result is acted on. */
        holds = holds && *last == ~PROBE_PATTERN;
        *last = kept;
        if (!holds) break;
        size += MEMORY_PROBE_STEP;
    }
    /* The address where probing stopped is returned as a size, which counts RAM from address 0. */
    return size;
}

/* Writes the text to the serial console as a C string literal. */
static void serial_print_quoted(const char *text, uint32_t length) {
    serial_putc('"');
    /* Goes by length, as the text has no terminator to rely on. Bytes outside printable ASCII
       become hex escapes, so a tab prints as \x09. */
    for (uint32_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            serial_puts("\\n");
        } else if (c == '"' || c == '\\') {
            serial_putc('\\');
            serial_putc((char)c);
        } else if (c >= 0x20 && c < 0x7F) {
            serial_putc((char)c);
        } else {
            printf("\\x%02X", c);
        }
    }
    serial_puts("\"\n");
}

static const char *plural(uint32_t n) { return n == 1 ? "" : "s"; }

static void show_message(const char *text) { label_set(&message_label, text); }

static void update_status_line(uint32_t ms) {
    uint32_t s = ms / 1000;
    char right[64], line[STATUS_COLS + 1];
    /* Hours are not wrapped into days: 3725000 ms is 3725 s and shows as 1:02:05. */
    snprintf(right, sizeof right, "RAM %lu KiB   SD card %s   up %lu:%02lu:%02lu ", (unsigned long)(memory_bytes / 1024),
             card_ready ? "ready" : "missing", (unsigned long)(s / 3600), (unsigned long)(s / 60 % 60),
             (unsigned long)(s % 60));
    /* The name takes 13 columns, counting its leading space, and the rest is right-aligned in the
       other 115, which fills the 128 columns exactly. */
    snprintf(line, sizeof line, " Veltrin demo%*s", STATUS_COLS - 13, right);
    label_set(&status_label, line);
    shown_seconds = s;
}

static void update_info_line(void) {
    /* Lines are counted by '\n', not by wrapped rows, so in a long line the column can exceed
       TEXT_COLS. Both numbers start at 1. */
    uint32_t line = 1, line_start = 0;
    for (uint32_t i = 0; i < ed.cursor; i++) {
        if (ed.text[i] == '\n') {
            line++;
            line_start = i + 1;
        }
    }
    char info[INFO_COLS + 1];
    snprintf(info, sizeof info, "Line %lu, column %lu  %lu byte%s%s", (unsigned long)line,
             (unsigned long)(ed.cursor - line_start + 1), (unsigned long)ed.length, plural(ed.length),
             ed.modified ? " *" : "");
    label_set(&info_label, info);
}

/* Redraws the text cells that differ from what the screen shows. */
static void update_text(void) {
    uint32_t cursor_row, cursor_col;
    editor_cursor_position(&ed, &cursor_row, &cursor_col);
    for (int r = 0; r < TEXT_ROWS; r++) {
        for (int c = 0; c < TEXT_COLS; c++) {
            char ch = editor_char_at(&ed, r, c);
            uint16_t cell = (uint16_t)(unsigned char)(ch ? ch : ' ');
            /* The cursor is part of the cell value, so moving it makes both the old and the new
               cell differ and get redrawn. cursor_row counts from the start of the text, hence the
               added ed.top. */
            if (ed.top + (uint32_t)r == cursor_row && (uint32_t)c == cursor_col) cell |= CELL_CURSOR;
            if (shown_cells[r][c] == cell) continue;
            shown_cells[r][c] = cell;
            /* The cast drops the CELL_CURSOR bit from the character; the same bit, passed
               separately, selects inverse drawing. */
            gfx_char(TEXT_X + c * CELL_WIDTH, TEXT_Y + r * CELL_HEIGHT, (unsigned char)cell, cell & CELL_CURSOR);
        }
    }
    update_info_line();
}

static void draw_save_button(int pressed) {
    gfx_fill(SAVE_X, SAVE_Y, SAVE_W, SAVE_H, pressed ? 0 : 0xFFFFFFFFu, pressed ? 0 : 0xFFFFFFFFu);
    gfx_frame(SAVE_X, SAVE_Y, SAVE_W, SAVE_H, 2, 0);
    gfx_text(SAVE_TEXT_X, SAVE_TEXT_Y, "Save", 4, pressed);
}

static void draw_desktop(void) {
    static const char title[] = "Notes";
    static const char help[] = "Arrows, Home, End, PgUp, PgDn move; a click places the cursor; F2 or Save saves; Ctrl+Q quits.";
    /* Painted from back to front, each fill covering part of the last. The window hides all of its
       shadow but a 6-pixel strip at the right and bottom. */
    gfx_fill(0, 0, SCREEN_WIDTH, STATUS_HEIGHT, PATTERN_BLACK);
    gfx_fill(0, STATUS_HEIGHT, SCREEN_WIDTH, SCREEN_HEIGHT - STATUS_HEIGHT, PATTERN_GREY);
    gfx_fill(WINDOW_X + WINDOW_SHADOW, WINDOW_Y + WINDOW_SHADOW, WINDOW_W, WINDOW_H, PATTERN_BLACK);
    gfx_fill(WINDOW_X, WINDOW_Y, WINDOW_W, WINDOW_H, PATTERN_WHITE);
    gfx_frame(WINDOW_X, WINDOW_Y, WINDOW_W, WINDOW_H, WINDOW_BORDER, 0);
    gfx_fill(WINDOW_X, WINDOW_Y, WINDOW_W, TITLE_HEIGHT, PATTERN_BLACK);
    /* gfx_char draws nothing unless x is a multiple of 8, so the centred position is rounded down:
       88 + 424 - 20 = 492 becomes 488. */
    int title_x = (WINDOW_X + WINDOW_W / 2 - (int)(sizeof title - 1) * CELL_WIDTH / 2) & ~7;
    gfx_text(title_x, TITLE_TEXT_Y, title, (int)sizeof title - 1, 1);
    gfx_fill(WINDOW_X, RULE_Y, WINDOW_W, 1, PATTERN_BLACK);
    gfx_text(TEXT_X, HELP_Y, help, (int)sizeof help - 1, 0);
    draw_save_button(0);
}

static void save(void) {
    char message[MESSAGE_COLS + 1];
    if (!card_ready) {
        serial_puts("save failed: no SD card\n");
        show_message("Not saved: no SD card");
        return;
    }
    int result = store_save(&store, ed.text, ed.length);
    if (result == STORE_OK) {
        printf("saved %lu bytes in %lu block%s (slot %lu, save %lu)\n", (unsigned long)ed.length,
               (unsigned long)store.blocks, plural(store.blocks), (unsigned long)store.slot,
               (unsigned long)store.saves);
        snprintf(message, sizeof message, "Saved %lu byte%s", (unsigned long)ed.length, plural(ed.length));
        /* Cleared only on success, so after a failed save the info line still shows its " *". The
           update_info_line call below brings that mark up to date. */
        ed.modified = 0;
    } else if (result == STORE_NOT_KEPT) {
        serial_puts("save failed: the card did not keep the header (no disk image?)\n");
        snprintf(message, sizeof message, "Not saved: the card kept nothing");
    } else {
        printf("save failed: the card refused block %lu\n", (unsigned long)store.failed_block);
        snprintf(message, sizeof message, "Not saved: error at block %lu", (unsigned long)store.failed_block);
    }
    show_message(message);
    update_info_line();
}

static void load(void) {
    uint32_t length = 0;
    int result = store_load(&store, saved_text, &length);
    switch (result) {
    case STORE_EMPTY:
        serial_puts("saved text: none\n");
        break;
    case STORE_BAD_HEADER:
        serial_puts("saved text: the header is damaged or of another version; starting empty\n");
        break;
    case STORE_READ_FAILED:
        printf("saved text: the card refused block %lu; starting empty\n", (unsigned long)store.failed_block);
        /* Drops any partial text, so that editor_load starts empty. */
        length = 0;
        break;
    default:
        printf("loaded %lu bytes from %lu block%s (slot %lu, save %lu)\n", (unsigned long)length,
               (unsigned long)store.blocks, plural(store.blocks), (unsigned long)store.slot,
               (unsigned long)store.saves);
        /* Text that fails its hash is still loaded, with a warning here and in the message line,
           rather than thrown away. */
        if (result == STORE_BAD_TEXT) serial_puts("saved text: does not match its hash, may be damaged\n");
        serial_puts("text: ");
        serial_print_quoted(saved_text, length);
        break;
    }
    editor_load(&ed, saved_text, length);
    if (result == STORE_OK || result == STORE_BAD_TEXT) {
        char message[MESSAGE_COLS + 1];
        snprintf(message, sizeof message, "Loaded %lu byte%s%s", (unsigned long)length, plural(length),
                 result == STORE_BAD_TEXT ? " (damaged?)" : "");
        show_message(message);
    }
}

/* The order matters: gfx_init must precede all drawing, and editor_load must run, with or without
   a card, before update_text, because the cursor lookup needs at least one row. Nothing drawn
   reaches the framebuffer until gfx_flush. */
static void boot(void) {
    gfx_init();
    draw_desktop();
    serial_puts("veltrin demo\n");
    memory_bytes = probe_memory();
    printf("memory: %lu KiB\n", (unsigned long)(memory_bytes / 1024));
    int sd = sd_init();
    card_ready = sd == SD_OK;
    if (card_ready) {
        sd_set_width(SD_WIDTH_WORDS);
        serial_puts("sd card: ready\n");
        load();
    } else {
        printf("sd card: not answering (error %d)\n", sd);
        editor_load(&ed, "", 0);
    }
    if (!card_ready) show_message("No SD card: the text cannot be saved");
    update_status_line(*TIMER_MS);
    update_text();
    gfx_flush();
    serial_puts("ready\n");
}

static int inside(int x, int y, int left, int top, int w, int h) {
    /* The right and bottom edges are outside: the Save button covers x 840 to 919. */
    return x >= left && x < left + w && y >= top && y < top + h;
}

static void handle_key(int key) {
    if (key == KEY_F2 || key == KEY_CTRL + 's') {
        save();
        return;
    }
    /* An edit always changes the length, while a cursor movement does not; comparing them lets a
       message such as "Saved 5 bytes" stay until the text changes. */
    uint32_t length = ed.length;
    if (!editor_key(&ed, key)) {
        /* A key that types something does nothing only when there is no room. */
        if ((key >= 0x20 && key <= 0x7E) || key == KEY_ENTER || key == KEY_TAB) show_message("The text is full");
        return;
    }
    if (ed.length != length) show_message("");
    update_text();
}

/* Left button: a press in the text places the cursor; the Save button saves
   when it is released over it. */
static void handle_button(int down, int x, int y) {
    /* Kept between calls because press and release arrive separately. A press that began elsewhere
       and ends over the button saves nothing. */
    static int save_pressed;
    if (down) {
        if (inside(x, y, TEXT_X, TEXT_Y, TEXT_COLS * CELL_WIDTH, TEXT_ROWS * CELL_HEIGHT)) {
            /* Whole-number division gives the cell: a click at x 250, y 120 is column 146 / 8 =
               18, row 36 / 16 = 2. */
            editor_click(&ed, (y - TEXT_Y) / CELL_HEIGHT, (x - TEXT_X) / CELL_WIDTH);
            update_text();
        } else if (inside(x, y, SAVE_X, SAVE_Y, SAVE_W, SAVE_H)) {
            save_pressed = 1;
            draw_save_button(1);
        }
    } else if (save_pressed) {
        save_pressed = 0;
        draw_save_button(0);
        if (inside(x, y, SAVE_X, SAVE_Y, SAVE_W, SAVE_H)) save();
    }
}

int main(void) {
    boot();
    uint32_t buttons = 0;
    for (;;) {
        /* Read once per pass, so the pointer, button and key flag all come from the same status
           word. */
        uint32_t status = *INPUT_STATUS;
        int x = STATUS_X(status), y = SCREEN_HEIGHT - 1 - STATUS_Y_FROM_BOTTOM(status);
        gfx_set_pointer(x, y);
        /* The XOR is nonzero only when the button differs from the last pass, so a held button is
           handled once, not on every pass. */
        if ((status ^ buttons) & STATUS_LEFT_BUTTON) {
            buttons = status & STATUS_LEFT_BUTTON;
            handle_button(buttons != 0, x, y);
        }
        if (status & INPUT_KEY_WAITING) {
            int key = key_feed(&kb, (uint8_t)*KEYBOARD);
            if (key != KEY_NONE) handle_key(key);
            /* Take every waiting byte before drawing. */
            continue;
        }
        uint32_t now = *TIMER_MS;
        /* Testing for a difference rather than a larger value also works when the millisecond
           counter wraps to 0. */
        if (now / 1000 != shown_seconds) update_status_line(now);
        /* Must come before the wait, or finished drawing would stay invisible until the next
           event. */
        gfx_flush();
        /* Nothing more to do until the pointer, a key or the clock moves. */
        wait_for_event();
    }
}

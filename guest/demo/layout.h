/* Where the demo draws its parts on the 1024 x 768 screen, in pixels from
   the top-left corner. Text always starts at an x that is a multiple of 8. */
#ifndef DEMO_LAYOUT_H
#define DEMO_LAYOUT_H

#define CELL_WIDTH 8
#define CELL_HEIGHT 16

/* The status line across the top: white text on black. */
#define STATUS_HEIGHT 20
#define STATUS_TEXT_Y 2
#define STATUS_COLS 128

/* The editor window. */
#define WINDOW_X 88
#define WINDOW_Y 48
#define WINDOW_W 848
#define WINDOW_H 680
#define WINDOW_BORDER 2
#define WINDOW_SHADOW 6
#define TITLE_HEIGHT 24
#define TITLE_TEXT_Y (WINDOW_Y + 5)

/* The text area inside it. */
#define TEXT_X 104
#define TEXT_Y 84
#define TEXT_COLS 100
#define TEXT_ROWS 34

/* Below the text: a rule, the position line and the message, the Save
   button, and a line of help. */
#define RULE_Y 640
#define INFO_X TEXT_X
#define INFO_Y 660
#define INFO_COLS 40
#define MESSAGE_X 440
#define MESSAGE_COLS 48
#define SAVE_X 840
#define SAVE_Y 652
#define SAVE_W 80
#define SAVE_H 32
#define SAVE_TEXT_X 864
#define SAVE_TEXT_Y 660
#define HELP_Y 700

#endif

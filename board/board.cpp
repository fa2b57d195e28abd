/*
 * Defines the shared board record, zeroed except for an empty dirty-row band (min above max).
 */
#include "board.h"

board_state board = {
    .dirty_min = FB_ROWS,
    .dirty_max = -1,
};

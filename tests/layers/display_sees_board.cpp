// Must not compile: the display sees no board header.
#include "board.h"

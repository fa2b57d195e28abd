// Must not compile: the core sees no board header.
#include "board.h"

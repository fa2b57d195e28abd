// Must not compile: the board sees no SDL header; only the display does.
#include <SDL.h>

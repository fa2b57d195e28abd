// Must not compile: the core sees no SDL header.
#include <SDL.h>

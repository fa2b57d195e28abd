// SDL's configuration for the browser build, which uses SDL's headers only
// (types and constants: web/sdl_web.cpp serves the functions the Screen
// module calls). Debian's SDL_config.h includes this name.
#pragma once

#include "SDL_platform.h"

#define HAVE_LIBC 1
#define HAVE_STDINT_H 1
#define HAVE_STDARG_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDIO_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_MATH_H 1
#define HAVE_CTYPE_H 1
#define HAVE_LIMITS_H 1

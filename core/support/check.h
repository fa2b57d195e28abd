// Fatal assertions for programming errors; active in every build type.
#pragma once

[[noreturn]] void check_failed(const char *expr, const char *file, int line);

// Prints the expression's text with the source file and line, then aborts.
#define CHECK(expr) ((expr) ? (void)0 : check_failed(#expr, __FILE__, __LINE__))

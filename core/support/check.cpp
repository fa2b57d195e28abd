/*
 * Reports a failed check on stderr, flushed before abort ends the process.
 */
#include "check.h"

#include <cstdio>
#include <cstdlib>

void check_failed(const char *expr, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expr);
    std::fflush(stderr);
    std::abort();
}

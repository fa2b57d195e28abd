/* The host offers no instruction counter to a plain program. */
#include "bench.h"

uint64_t bench_instret(void) { return 0; }

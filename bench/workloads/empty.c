/* No work: the run measures the emulator's start-up and shutdown. */
#include "bench.h"

uint32_t workload_run(uint32_t scale) { return scale; }

// The desktop's pacing of the run loop: it blocks, and an idle guest's wait
// for the host happens inside it.
#include "runloop.h"

int runloop_run(bool noscreen) { return runloop_blocking(noscreen); }

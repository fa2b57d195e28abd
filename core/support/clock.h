// The host's monotonic wall clock, shared by the time CSR, the timer
// register and the run loop's idle wait. Header-only: reading it is one call
// of clock_gettime.
#pragma once

#include <cstdint>
#include <ctime>

inline constexpr uint64_t CLOCK_NS_PER_MS = 1000000;

// Nanoseconds on the monotonic clock, from an arbitrary start.
inline uint64_t clock_monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000 + uint64_t(now.tv_nsec);
}

// The ways of running veltrin whose guest-visible results must agree: the
// interpreter alone, and with the compiling tier made to compile every block
// at its first entry, each with and without the translation passes. Where
// the tier is not built in, the compiled modes run the interpreter too.
#pragma once

#include <string>
#include <vector>

// Environment entries of a veltrin process.
inline constexpr const char *TIER_OFF = "VELTRIN_NO_JIT=1";
inline constexpr const char *TIER_FORCED = "VELTRIN_JIT_THRESHOLD=0";
inline constexpr const char *PASSES_OFF = "VELTRIN_NO_PASSES=1";

struct run_mode {
    std::string name;
    std::vector<std::string> env;
};

inline std::vector<run_mode> run_modes() {
    return {{"passes", {TIER_OFF}},
            {"no passes", {TIER_OFF, PASSES_OFF}},
            {"compiled", {TIER_FORCED}},
            {"compiled, no passes", {TIER_FORCED, PASSES_OFF}}};
}

// Campaigns over many seeds, and shrinking of a failing program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "gen.h"

using difftest_predicate = std::function<bool(const difftest_program &)>;

// A smaller program that still satisfies still_fails (as the given one must),
// found by deleting and unwrapping items; at most max_tries evaluations.
difftest_program difftest_shrink(const difftest_program &program, const difftest_predicate &still_fails,
                                 int max_tries);

struct difftest_campaign {
    uint64_t first_seed = 1;
    int count = 100;
    int jobs = 1;
    difftest_options options;
    int shrink_tries = 400;  // 0: report failures unshrunk
};

struct difftest_failure {
    uint64_t seed = 0;
    difftest_result result;
    std::string shrunk_source;  // empty when not shrunk
    difftest_result shrunk_result;
};

struct difftest_summary {
    int agreed = 0, mismatched = 0, broken = 0;
    std::vector<difftest_failure> failures;  // in seed order
};

// Checks every seed of the campaign on jobs threads; report, when set, is
// called (one at a time) with the description of each failure as it is found.
difftest_summary difftest_run(const difftest_tools &tools, const std::vector<difftest_mode> &modes,
                              const difftest_campaign &campaign,
                              const std::function<void(const std::string &)> &report = {});

// A failure as text: seed, differences and the shrunk program.
std::string difftest_describe(const difftest_failure &failure);

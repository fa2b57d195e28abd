// Translation passes over a freshly translated block: constant propagation
// and fusion.
#pragma once

#include <array>
#include <cstdint>

#include "emulate_step.h"

// What constant propagation knows at one point of a block: register i holds
// known_value[i] where known[i] is set.
struct known_regs {
    bool known[32];
    int32_t known_value[32];
};

// Constant-propagation rule of each kind 0..97; the remaining slots are null
// (fused kinds arise only after the pass has run).
extern const std::array<propagation_handler, PROPAGATION_TABLE_SIZE> propagation_table;

// Rewrites records whose integer sources are known within the block into
// lui records, and decided branches into jal records.
void propagate_constants(rv_state *rv, block *b);
// Replaces common pairs and runs of records by fused records.
void fuse_block(rv_state *rv, block *b);

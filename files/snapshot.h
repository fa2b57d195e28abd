// The private overlay of a run with --snapshot: blocks the guest writes go
// to a temporary file, unlinked as soon as it is made, and are read back
// from there; the disk image itself is only read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_set>

struct snapshot_overlay {
    FILE *file = nullptr;                 // null: no overlay, blocks go to the image
    std::unordered_set<uint32_t> blocks;  // the blocks written to the overlay
};

// Makes the overlay's file in the temporary folder; false when it cannot.
bool snapshot_open(snapshot_overlay *overlay);
void snapshot_close(snapshot_overlay *overlay);
// The file that holds block n for reading: the overlay once the block was
// written there, otherwise the image.
FILE *snapshot_source(const snapshot_overlay &overlay, uint32_t block, FILE *image);

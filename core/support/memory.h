// Guest memory: one flat, zero-filled block; guest address a is mem_base + a.
#pragma once

#include <cstdint>

struct memory {
    uint8_t *mem_base;
    uint64_t mem_size;
};

// Largest guest memory this interpreter creates.
inline constexpr uint64_t MEMORY_MAX_SIZE = 0x20000000;

// Null for a size of 0, above MEMORY_MAX_SIZE, or when allocation fails.
// Also records base and size process-wide (one guest memory per process).
memory *memory_create(uint64_t size);
// The most recently created guest memory, cleared when it is destroyed.
extern uint8_t *memory_process_base;
extern uint64_t memory_process_size;
void memory_destroy(memory *mem);
// Both succeed only when [address, address + length) lies inside the memory.
bool memory_write(memory *mem, uint64_t address, const uint8_t *src, uint64_t length);
bool memory_fill(memory *mem, uint64_t address, uint64_t length, uint8_t value);

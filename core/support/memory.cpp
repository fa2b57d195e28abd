/*
 * Allocates and frees the guest memory block and copies or fills ranges in it, checking each range
 * as a whole before any byte changes.
 */
#include "memory.h"

#include <cstdlib>
#include <cstring>

uint8_t *memory_process_base;
uint64_t memory_process_size;

memory *memory_create(uint64_t size) {
    if (size == 0 || size > MEMORY_MAX_SIZE) return nullptr;
    memory *mem = static_cast<memory *>(std::malloc(sizeof(memory)));
    if (!mem) return nullptr;
    mem->mem_base = static_cast<uint8_t *>(std::calloc(size, 1));
    if (!mem->mem_base) {
        std::free(mem);
        return nullptr;
    }
    mem->mem_size = size;
    memory_process_base = mem->mem_base;
    memory_process_size = size;
    return mem;
}

void memory_destroy(memory *mem) {
    if (!mem) return;
    // Destroying an older memory leaves the process-wide record of a newer one in place.
    if (memory_process_base == mem->mem_base) {
        memory_process_base = nullptr;
        memory_process_size = 0;
    }
    std::free(mem->mem_base);
    std::free(mem);
}

// Written so that address + length cannot wrap around.
static bool memory_holds(const memory *mem, uint64_t address, uint64_t length) {
    // The first test keeps the subtraction from wrapping below zero. With mem_size 0x1000, address
    // 0xFFC takes a length of 4 but not 5, and address 0x1000 is refused even for length 0.
    return address < mem->mem_size && mem->mem_size - address >= length;
}

bool memory_write(memory *mem, uint64_t address, const uint8_t *src, uint64_t length) {
    if (!memory_holds(mem, address, length)) return false;
    std::memcpy(mem->mem_base + address, src, length);
    return true;
}

bool memory_fill(memory *mem, uint64_t address, uint64_t length, uint8_t value) {
    if (!memory_holds(mem, address, length)) return false;
    std::memset(mem->mem_base + address, value, length);
    return true;
}

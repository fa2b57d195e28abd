// Guest RAM with nothing of the host's around it: the bytes sit in the middle
// of a reserved, inaccessible range wider than any 32-bit offset reaches in
// either direction, so that an access outside them faults at once instead of
// touching other host memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

struct guarded_memory {
    static constexpr size_t GUARD = (size_t(1) << 32) + 0x10000;  // beyond any uint32 offset, and more

    uint8_t *base = nullptr;  // null when the range could not be reserved
    size_t size = 0;
    void *region = nullptr;
    size_t region_size = 0;

    explicit guarded_memory(size_t bytes) {
        size_t page = 0x1000;
        size_t rounded = (bytes + page - 1) / page * page;
        region_size = GUARD + rounded + GUARD;
        region = mmap(nullptr, region_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED) {
            region = nullptr;
            return;
        }
        // The bytes end exactly at the guard above them.
        uint8_t *usable = static_cast<uint8_t *>(region) + GUARD;
        if (mprotect(usable, rounded, PROT_READ | PROT_WRITE) != 0) return;
        base = usable + (rounded - bytes);
        size = bytes;
    }
    ~guarded_memory() {
        if (region) munmap(region, region_size);
    }
    guarded_memory(const guarded_memory &) = delete;
    guarded_memory &operator=(const guarded_memory &) = delete;

    void clear() { std::memset(base, 0, size); }
};

// Reads a fuzzer's input as a stream of bytes and little-endian words; past
// its end it reads zeros, so a target never has to check the length itself.
#pragma once

#include <cstddef>
#include <cstdint>

struct input_reader {
    const uint8_t *data;
    size_t size, pos = 0;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++) w |= uint32_t(byte()) << 8 * i;
        return w;
    }
};

// Builds small ELF files byte by byte, by the ELF32 field offsets, for the
// tests of the reader and of hart creation.
#pragma once

#include <cstdint>
#include <vector>

struct test_segment {
    uint32_t type = 1;  // PT_LOAD
    uint32_t vaddr = 0x1000;
    std::vector<uint8_t> bytes;
    uint32_t memsz = 0;           // 0: the length of bytes
    int64_t offset = -1;          // -1: where the bytes are stored
    int64_t filesz = -1;          // -1: the length of bytes
};

struct test_elf {
    uint8_t elf_class = 1;   // 1: 32-bit, 2: 64-bit
    uint16_t machine = 0xF3;
    uint32_t entry = 0x1000;
    std::vector<test_segment> segments;
    int64_t phoff = -1;       // -1: right after the file header
    uint16_t phentsize = 32;
    int64_t phnum = -1;       // -1: the number of segments
};

inline void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// File header, program headers, then each segment's bytes.
inline std::vector<uint8_t> build_elf(const test_elf &shape) {
    size_t phoff = shape.phoff < 0 ? 52 : size_t(shape.phoff);
    size_t data = 52 + shape.segments.size() * 32;
    std::vector<uint8_t> b(data);
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = shape.elf_class, b[5] = 1, b[6] = 1;
    put16(b, 16, 2);
    put16(b, 18, shape.machine);
    put32(b, 20, 1);
    put32(b, 24, shape.entry);
    put32(b, 28, uint32_t(phoff));
    put16(b, 40, 52);
    put16(b, 42, shape.phentsize);
    put16(b, 44, shape.phnum < 0 ? uint16_t(shape.segments.size()) : uint16_t(shape.phnum));
    for (size_t i = 0; i < shape.segments.size(); i++) {
        const test_segment &s = shape.segments[i];
        size_t ph = 52 + i * 32;
        put32(b, ph + 0, s.type);
        put32(b, ph + 4, s.offset < 0 ? uint32_t(b.size()) : uint32_t(s.offset));
        put32(b, ph + 8, s.vaddr);
        put32(b, ph + 12, s.vaddr);
        put32(b, ph + 16, s.filesz < 0 ? uint32_t(s.bytes.size()) : uint32_t(s.filesz));
        put32(b, ph + 20, s.memsz ? s.memsz : uint32_t(s.bytes.size()));
        put32(b, ph + 24, 7);
        put32(b, ph + 28, 4);
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    }
    return b;
}

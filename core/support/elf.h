// Reader of 32-bit RISC-V ELF executables: reads a whole file into host
// memory and copies its loadable segments into guest memory.
#pragma once

#include <cstdint>

#include "memory.h"

// ELF32 file header, read in place (the host and the file are little-endian).
struct elf32_header {
    uint8_t e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint32_t e_entry;
    uint32_t e_phoff;
    uint32_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

struct elf32_program_header {
    uint32_t p_type;
    uint32_t p_offset;
    uint32_t p_vaddr;
    uint32_t p_paddr;
    uint32_t p_filesz;
    uint32_t p_memsz;
    uint32_t p_flags;
    uint32_t p_align;
};

static_assert(sizeof(elf32_header) == 52 && sizeof(elf32_program_header) == 32);

inline constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
inline constexpr int ELF_IDENT_CLASS = 4;     // e_ident index of the word size
inline constexpr int ELF_IDENT_DATA = 5;      // e_ident index of the byte order
inline constexpr int ELF_IDENT_VERSION = 6;   // e_ident index of the header version
inline constexpr uint8_t ELF_CLASS_32 = 1;    // 32-bit objects
inline constexpr uint8_t ELF_DATA_LSB = 1;    // little-endian
inline constexpr uint8_t ELF_VERSION_CURRENT = 1;
inline constexpr uint16_t ELF_TYPE_EXEC = 2;  // executable file
inline constexpr uint16_t ELF_MACHINE_RISCV = 0xF3;
inline constexpr uint32_t ELF_PT_LOAD = 1;    // loadable segment
inline constexpr uint32_t ELF_PF_RWX = 7;     // segment readable, writable and executable

// Paths are cleaned from at most this many leading characters.
inline constexpr uint32_t CLEAN_PATH_MAX = 1024;

struct elf {
    elf32_header *hdr;  // start of raw_data while a valid file is open, else null
    int32_t size;       // bytes of raw_data, 0 when nothing is open
    uint8_t *raw_data;  // the whole file, owned by the reader
};

elf *elf_create();
void elf_destroy(elf *e);
// Reads the file and accepts a 32-bit RISC-V ELF file whose program header
// table and loadable segment bytes lie inside it; false leaves the reader empty.
bool elf_open(elf *e, const char *path);
elf32_header *elf_header(elf *e);
// Whether length bytes from offset lie inside the file that is open.
bool elf_span_in_file(const elf *e, uint64_t offset, uint64_t length);
// Copies the loadable segments into guest memory and zero-fills the rest of
// each; false when a segment does not fit.
bool elf_load(elf *e, memory *mem);
// The path cleaned lexically (".", "..", repeated and trailing "/"), from
// its first CLEAN_PATH_MAX characters; malloc'ed, null when allocation fails.
char *clean_path(const char *path);

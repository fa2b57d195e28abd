// The function symbols of an ELF program: its .symtab's FUNC entries with
// their names from the linked string table, sorted by address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct symbols_entry {
    uint32_t address;
    uint32_t size;  // 0 when the program did not say: then it reaches the next symbol
    std::string name;
};

struct symbols_table {
    std::vector<symbols_entry> functions;  // by address
};

// Reads the FUNC symbols of a 32-bit RISC-V ELF file; false when the file
// cannot be read, is not such an ELF file or has no symbol table.
bool symbols_load(symbols_table *table, const char *path);
// The function that contains addr, or null.
const symbols_entry *symbols_find(const symbols_table *table, uint32_t addr);
// The function of that name, or null.
const symbols_entry *symbols_named(const symbols_table *table, const char *name);
// "name+0x10" (or "name" at its start) for addr inside a function, else "".
std::string symbols_describe(const symbols_table *table, uint32_t addr);

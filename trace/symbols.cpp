/*
 * Extracts the defined functions from an ELF file's symbol table and answers lookups by address
 * and by name. symbols_load goes through the section headers to the first symbol table, collects
 * its functions and sorts them by address. symbols_find needs that order for its binary search,
 * and symbols_describe builds on it. Names are copied into the table, so it does not depend on the
 * ELF object after loading.
 */
#include "symbols.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "elf.h"

namespace {

struct elf32_section_header {
    uint32_t sh_name;
    uint32_t sh_type;
    uint32_t sh_flags;
    uint32_t sh_addr;
    uint32_t sh_offset;
    uint32_t sh_size;
    uint32_t sh_link;
    uint32_t sh_info;
    uint32_t sh_addralign;
    uint32_t sh_entsize;
};

struct elf32_symbol {
    uint32_t st_name;
    uint32_t st_value;
    uint32_t st_size;
    uint8_t st_info;
    uint8_t st_other;
    uint16_t st_shndx;
};

// Both structs are filled by copying raw file bytes, so padding or a changed field would shift
// what is read.
static_assert(sizeof(elf32_section_header) == 40 && sizeof(elf32_symbol) == 16);

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint8_t STT_FUNC = 2;
constexpr uint16_t SHN_UNDEF = 0;

// Table entries may sit at any offset, so they are copied out.
template <typename T>
bool read_entry(const elf *e, uint64_t offset, T *entry) {
    if (!elf_span_in_file(e, offset, sizeof(T))) return false;
    std::memcpy(entry, e->raw_data + offset, sizeof(T));
    return true;
}

// Steps by the file's own e_shentsize, which may exceed the struct but not fall below it. With
// e_shoff 0x1000 and entries of 40 bytes, index 3 is read at 0x1078. The 64-bit sum cannot wrap.
bool section_header(const elf *e, uint32_t index, elf32_section_header *sh) {
    const elf32_header *h = e->hdr;
    if (index >= h->e_shnum || h->e_shentsize < sizeof(elf32_section_header)) return false;
    return read_entry(e, uint64_t(h->e_shoff) + uint64_t(index) * h->e_shentsize, sh);
}

// The zero-terminated name at offset in the string section, or "" when it
// does not lie wholly inside it.
std::string string_at(const elf *e, const elf32_section_header &strings, uint32_t offset) {
    // Testing the offset first keeps sh_size - offset below from wrapping.
    if (offset >= strings.sh_size || !elf_span_in_file(e, strings.sh_offset, strings.sh_size)) return "";
    const char *start = reinterpret_cast<const char *>(e->raw_data + strings.sh_offset + offset);
    return std::string(start, strnlen(start, strings.sh_size - offset));
}

// The FUNC symbols of one symbol table section.
bool read_functions(const elf *e, const elf32_section_header &symtab, symbols_table *table) {
    elf32_section_header strings;
    if (!section_header(e, symtab.sh_link, &strings) || !elf_span_in_file(e, symtab.sh_offset, symtab.sh_size))
        return false;
    // A partial entry at the end is ignored: a size of 40 yields entries at 0 and 16 and drops the
    // last 8 bytes.
    for (uint64_t at = 0; at + sizeof(elf32_symbol) <= symtab.sh_size; at += sizeof(elf32_symbol)) {
        elf32_symbol sym;
        if (!read_entry(e, symtab.sh_offset + at, &sym)) return false;
        // The low four bits of st_info are the type, the high four the binding, so 0x12 is a
        // global function. Undefined symbols have no address in this program.
        if ((sym.st_info & 0xF) != STT_FUNC || sym.st_shndx == SHN_UNDEF) continue;
        std::string name = string_at(e, strings, sym.st_name);
        if (!name.empty()) table->functions.push_back({sym.st_value, sym.st_size, std::move(name)});
    }
    return true;
}

bool read_symbol_table(const elf *e, symbols_table *table) {
    for (uint32_t i = 0; i < e->hdr->e_shnum; i++) {
        elf32_section_header sh;
        if (!section_header(e, i, &sh)) return false;
        if (sh.sh_type == SHT_SYMTAB) return read_functions(e, sh, table);
    }
    return false;
}

}  // namespace

// Old entries are dropped first, and the ELF object is destroyed on failure too. After a false
// return the table may hold the functions read before the failure.
bool symbols_load(symbols_table *table, const char *path) {
    table->functions.clear();
    elf *e = elf_create();
    bool ok = elf_open(e, path) && read_symbol_table(e, table);
    elf_destroy(e);
    std::sort(table->functions.begin(), table->functions.end(),
              [](const symbols_entry &a, const symbols_entry &b) { return a.address < b.address; });
    return ok;
}

const symbols_entry *symbols_find(const symbols_table *table, uint32_t addr) {
    const auto &f = table->functions;
    // Finds the first function beyond addr; the one before it is the last that starts at or below
    // addr. With functions at 0x100 (size 0x20) and 0x200, 0x110 gives the first, while 0x130 is
    // 0x30 past its start and gives null.
    auto after = std::upper_bound(f.begin(), f.end(), addr,
                                  [](uint32_t a, const symbols_entry &s) { return a < s.address; });
    if (after == f.begin()) return nullptr;
    const symbols_entry &s = *(after - 1);
    if (s.size != 0 && addr - s.address >= s.size) return nullptr;
    return &s;
}

// Scans in address order, so of several functions with one name the lowest address wins.
const symbols_entry *symbols_named(const symbols_table *table, const char *name) {
    for (const symbols_entry &s : table->functions)
        if (s.name == name) return &s;
    return nullptr;
}

std::string symbols_describe(const symbols_table *table, uint32_t addr) {
    const symbols_entry *s = symbols_find(table, addr);
    if (!s) return "";
    if (addr == s->address) return s->name;
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", addr - s->address);
    return s->name + offset;
}

#include "elf.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"

static_assert(std::endian::native == std::endian::little, "ELF fields are read in place");

elf *elf_create() {
    elf *e = static_cast<elf *>(std::calloc(1, sizeof(elf)));
    CHECK(e);
    return e;
}

static void elf_release(elf *e) {
    std::free(e->raw_data);
    e->raw_data = nullptr;
    e->size = 0;
    e->hdr = nullptr;
}

void elf_destroy(elf *e) {
    if (!e) return;
    elf_release(e);
    std::free(e);
}

elf32_header *elf_header(elf *e) { return e->hdr; }

// Program headers may sit at any offset, so they are copied out rather than
// read through a pointer.
static elf32_program_header elf_program_header(const elf *e, uint32_t index) {
    elf32_program_header ph;
    std::memcpy(&ph, e->raw_data + e->hdr->e_phoff + uint64_t(index) * e->hdr->e_phentsize, sizeof ph);
    return ph;
}

bool elf_span_in_file(const elf *e, uint64_t offset, uint64_t length) {
    return offset <= uint64_t(e->size) && uint64_t(e->size) - offset >= length;
}

static uint32_t elf_copied_bytes(const elf32_program_header &ph) {
    return ph.p_filesz < ph.p_memsz ? ph.p_filesz : ph.p_memsz;
}

// The header, the program header table and every loadable segment's file
// bytes must lie inside the file, so that loading never reads past its end.
static bool elf_tables_in_file(const elf *e) {
    const elf32_header *h = e->hdr;
    if (h->e_phnum == 0) return true;
    if (h->e_phentsize < sizeof(elf32_program_header)) return false;
    if (!elf_span_in_file(e, h->e_phoff, uint64_t(h->e_phnum) * h->e_phentsize)) return false;
    for (uint32_t i = 0; i < h->e_phnum; i++) {
        elf32_program_header ph = elf_program_header(e, i);
        if (ph.p_type == ELF_PT_LOAD && !elf_span_in_file(e, ph.p_offset, elf_copied_bytes(ph))) return false;
    }
    return true;
}

static bool elf_accepted(const elf *e) {
    const elf32_header *h = e->hdr;
    return std::memcmp(h->e_ident, ELF_MAGIC, sizeof ELF_MAGIC) == 0 && h->e_ident[ELF_IDENT_CLASS] == ELF_CLASS_32 &&
           h->e_machine == ELF_MACHINE_RISCV && elf_tables_in_file(e);
}

// Reads the whole file into raw_data; false when it is empty, not a regular
// stream of known length, larger than size can hold, or read short.
static bool elf_read_file(elf *e, const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    if (length <= 0 || length > INT32_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    e->raw_data = static_cast<uint8_t *>(std::malloc(length));
    CHECK(e->raw_data);
    e->size = int32_t(length);
    size_t got = std::fread(e->raw_data, 1, length, f);
    std::fclose(f);
    return got == size_t(length);
}

bool elf_open(elf *e, const char *path) {
    elf_release(e);
    // A longer path would be cut by the clean-up and name another file.
    if (std::strlen(path) > CLEAN_PATH_MAX) return false;
    char *cleaned = clean_path(path);
    if (!cleaned) return false;
    bool ok = elf_read_file(e, cleaned) && uint32_t(e->size) >= sizeof(elf32_header);
    std::free(cleaned);
    if (ok) {
        e->hdr = reinterpret_cast<elf32_header *>(e->raw_data);
        ok = elf_accepted(e);
    }
    if (!ok) elf_release(e);
    return ok;
}

bool elf_load(elf *e, memory *mem) {
    if (!e->hdr) return false;
    for (uint32_t i = 0; i < e->hdr->e_phnum; i++) {
        elf32_program_header ph = elf_program_header(e, i);
        if (ph.p_type != ELF_PT_LOAD) continue;
        uint32_t copied = elf_copied_bytes(ph);
        uint32_t larger = ph.p_filesz > ph.p_memsz ? ph.p_filesz : ph.p_memsz;
        uint32_t zeroed = larger - copied;
        if (copied > 0 && !memory_write(mem, ph.p_vaddr, e->raw_data + ph.p_offset, copied)) return false;
        if (zeroed > 0 && !memory_fill(mem, uint64_t(ph.p_vaddr) + copied, zeroed, 0)) return false;
    }
    return true;
}

char *clean_path(const char *path) {
    size_t n = strnlen(path, CLEAN_PATH_MAX);
    size_t capacity = n + 1 < 2 ? 2 : n + 1;  // room for "." when the path is empty
    char *out = static_cast<char *>(std::calloc(capacity, 1));
    if (!out) return nullptr;
    bool rooted = n > 0 && path[0] == '/';
    size_t w = 0;
    if (rooted) out[w++] = '/';
    size_t dotdot = w;  // a ".." never removes output below this position
    for (size_t i = 0; i < n;) {
        if (path[i] == '/') {
            i++;
            continue;
        }
        size_t start = i;
        while (i < n && path[i] != '/') i++;
        size_t len = i - start;
        const char *element = path + start;
        if (len == 1 && element[0] == '.') continue;
        if (len == 2 && element[0] == '.' && element[1] == '.') {
            if (w > dotdot) {
                w--;
                while (w > dotdot && out[w] != '/') w--;
            } else if (!rooted) {
                if (w > 0) out[w++] = '/';
                out[w++] = '.';
                out[w++] = '.';
                dotdot = w;
            }
            continue;
        }
        if (w != (rooted ? 1u : 0u)) out[w++] = '/';
        std::memcpy(out + w, element, len);
        w += len;
    }
    if (w == 0) out[w++] = '.';
    std::memset(out + w, 0, capacity - w);
    return out;
}

/*
 * Drives the ELF loader from path clean-up through opening to loading. Files are built in memory
 * from a small description, written to a temporary directory and opened from there, and the bytes
 * that reach guest memory are compared with the description. Opening must come before loading, and
 * it checks the file's own structure; whether a segment fits in guest memory is decided only at
 * load time. Handles are freed through deleters, so a failing assertion leaks nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "elf.h"
#include "elf_builder.h"
#include "memory.h"
#include "test_files.h"

namespace {

// The returned string belongs to the caller and is released with free. A null result becomes
// "<null>", so it shows up as an ordinary mismatch instead of building a std::string from a null
// pointer.
std::string cleaned(const std::string &path) {
    char *c = clean_path(path.c_str());
    std::string result = c ? c : "<null>";
    std::free(c);
    return result;
}

struct elf_deleter {
    void operator()(elf *e) const { elf_destroy(e); }
};
struct memory_deleter {
    void operator()(memory *m) const { memory_destroy(m); }
};
using elf_ptr = std::unique_ptr<elf, elf_deleter>;
using memory_ptr = std::unique_ptr<memory, memory_deleter>;

}  // namespace

TEST(ElfCleanPath, LexicalCases) {
    // Clean-up is textual and never asks the file system. In "a/../../b" the first ".." cancels
    // "a" and the second has nothing to cancel, so it stays: "../b". After a leading slash a
    // surplus ".." is dropped instead, and a backslash is an ordinary character.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"", "."},
        {"/", "/"},
        {"a//b/./c/", "a/b/c"},
        {"a/../../b", "../b"},
        {"/../a", "/a"},
        {"./boot.img.elf", "boot.img.elf"},
        {"a/b/..", "a"},
        {"a/..", "."},
        {"C:/x/../y.elf", "C:/y.elf"},
        {"a/..b", "a/..b"},
        {"../../x/..", "../.."},
        {"//a//b//", "/a/b"},
        {"/a/b/../../..", "/"},
        {".elf", ".elf"},
        {"a\\..\\b", "a\\..\\b"},
    };
    for (const auto &c : cases) EXPECT_EQ(cleaned(c.in), c.out) << "input: " << c.in;
}

TEST(ElfCleanPath, ConsidersOnlyTheFirst1024Characters) {
    // 1020 characters plus "/abc" make exactly 1024, so the following "/.." falls outside and
    // "abc" is kept.
    std::string head(1020, 'x');
    // The ".." after the cut is never seen.
    EXPECT_EQ(cleaned(head + "/abc/.."), head + "/abc");
    // 1018 + 3 + 3 = 1024: here the ".." is just inside the limit and removes "ab".
    EXPECT_EQ(cleaned(std::string(1018, 'x') + "/ab/.."), std::string(1018, 'x')) << "1024 characters: all seen";
    EXPECT_EQ(cleaned(std::string(1030, 'y')), std::string(1024, 'y'));
}

TEST(ElfOpen, RefusesWhatIsNotAWholeRiscv32Executable) {
    temp_dir dir;
    test_elf valid{.segments = {{.bytes = {1, 2, 3, 4}}}};
    // Each variant changes a fresh copy of the valid description, so a case differs from a
    // loadable file in one respect only.
    auto variant = [&](auto change) {
        test_elf e = valid;
        change(e);
        return build_elf(e);
    };
    std::vector<uint8_t> bad_magic = build_elf(valid);
    bad_magic[1] = 'X';
    std::vector<uint8_t> truncated_header = build_elf(valid);
    // An ELF32 file header takes 52 bytes, so 40 cut it short.
    truncated_header.resize(40);
    std::vector<uint8_t> truncated_segment = build_elf(valid);
    truncated_segment.pop_back();
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"bad magic", bad_magic},
        {"64-bit class", variant([](test_elf &e) { e.elf_class = 2; })},
        {"other machine", variant([](test_elf &e) { e.machine = 0x3E; })},
        {"shorter than the file header", truncated_header},
        {"program headers past the end", variant([](test_elf &e) { e.phoff = 0x10000; })},
        {"program header count past the end", variant([](test_elf &e) { e.phnum = 3; })},
        {"program header table wrapping", variant([](test_elf &e) { e.phoff = 0xFFFFFFF0; })},
        {"program headers shorter than their fields", variant([](test_elf &e) { e.phentsize = 8; })},
        {"segment bytes past the end", truncated_segment},
        {"segment offset past the end", variant([](test_elf &e) { e.segments[0].offset = 0x7FFFFFFF; })},
        {"segment size wrapping", variant([](test_elf &e) {
             // In 32 bits 0x50 + 0xFFFFFFF0 wraps to 0x40, which looks like an end inside the
             // file. A bounds check that adds without widening would accept it.
             e.segments[0].offset = 0x50;
             e.segments[0].filesz = 0xFFFFFFF0;
             e.segments[0].memsz = 0xFFFFFFF0;
         })},
    };
    // One handle serves all the cases. Each refused open must leave it empty, and the good file at
    // the end shows that it is still usable after the failures.
    elf_ptr e(elf_create());
    for (const auto &c : cases) {
        std::string path = dir.write("f.elf", c.bytes);
        EXPECT_FALSE(elf_open(e.get(), path.c_str())) << c.name;
        EXPECT_EQ(elf_header(e.get()), nullptr) << c.name;
        EXPECT_EQ(e->raw_data, nullptr) << c.name;
        EXPECT_EQ(e->size, 0) << c.name;
    }
    EXPECT_FALSE(elf_open(e.get(), dir.file("missing.elf").c_str()));
    EXPECT_FALSE(elf_open(e.get(), dir.path.c_str())) << "a directory";

    std::vector<uint8_t> good = build_elf(valid);
    std::string path = dir.write("good.elf", good);
    ASSERT_TRUE(elf_open(e.get(), path.c_str()));
    EXPECT_EQ(e->size, int32_t(good.size()));
    EXPECT_EQ(elf_header(e.get())->e_entry, 0x1000u);
}

TEST(ElfOpen, IgnoresTablesOfSegmentsThatAreNotLoaded) {
    temp_dir dir;
    // The first segment has type 4 and an offset far outside the file. Opening still succeeds
    // because file ranges matter only for segments that will be loaded.
    test_elf note{.segments = {{.type = 4, .bytes = {9}, .offset = 0x7FFFFFF0}, {.bytes = {1, 2}}}};
    std::string path = dir.write("note.elf", build_elf(note));
    elf_ptr e(elf_create());
    EXPECT_TRUE(elf_open(e.get(), path.c_str()));
}

TEST(ElfOpen, RefusesAPathTheCleanUpWouldCut) {
    temp_dir dir;
    std::string path = dir.write("p.elf", build_elf({.segments = {{.bytes = {1}}}}));
    // Padding with "./" names the same file until the path grows past the cut.
    auto padded = [&](size_t length) {
        // The loop reserves 5 characters for "p.elf" and adds "./" while 2 more fit. That leaves a
        // gap of 0 or 1, filled with a slash, so the length is exact. The directory path must be
        // short enough to leave room, as the subtraction is unsigned.
        std::string p = dir.path.string() + "/";
        while (p.size() + 5 + 2 <= length) p += "./";
        return p + std::string(length - p.size() - 5, '/') + "p.elf";
    };
    elf_ptr e(elf_create());
    EXPECT_TRUE(elf_open(e.get(), padded(1024).c_str()));
    EXPECT_FALSE(elf_open(e.get(), padded(1025).c_str()));
}

TEST(ElfLoad, CopiesFileBytesAndZeroFillsTheRest) {
    temp_dir dir;
    test_elf shape{.segments = {{.vaddr = 0x100, .bytes = {1, 2, 3, 4, 5, 6, 7, 8}, .memsz = 20},
                               {.type = 4, .vaddr = 0x300, .bytes = {9}}}};
    std::string path = dir.write("s.elf", build_elf(shape));
    memory_ptr mem(memory_create(0x1000));
    // A non-zero fill tells bytes cleared by the loader from bytes it never touched.
    std::memset(mem->mem_base, 0xAA, 0x1000);
    elf_ptr e(elf_create());
    ASSERT_TRUE(elf_open(e.get(), path.c_str()));
    ASSERT_TRUE(elf_load(e.get(), mem.get()));
    const uint8_t *m = mem->mem_base;
    // The window opens one byte before the segment: a guard byte, 8 file bytes, 20 - 8 = 12 zeros,
    // and a guard byte after the end.
    std::vector<uint8_t> expected = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA};
    EXPECT_EQ(std::vector<uint8_t>(m + 0xFF, m + 0xFF + expected.size()), expected);
    EXPECT_EQ(m[0x300], 0xAA) << "a segment that is not PT_LOAD is not copied";
}

TEST(ElfLoad, SegmentsMustEndInsideMemory) {
    temp_dir dir;
    const struct {
        const char *name;
        test_segment segment;
        bool loads;
    } cases[] = {
        {"file bytes end at the end", {.vaddr = 0xFFC, .bytes = {1, 2, 3, 4}}, true},
        {"file bytes one past the end", {.vaddr = 0xFFD, .bytes = {1, 2, 3, 4}}, false},
        {"zero fill ends at the end", {.vaddr = 0xFF0, .bytes = {1}, .memsz = 16}, true},
        {"zero fill one past the end", {.vaddr = 0xFF0, .bytes = {1}, .memsz = 17}, false},
        {"starts at the end", {.vaddr = 0x1000, .bytes = {1}}, false},
        {"address wrapping", {.vaddr = 0xFFFFFFFF, .bytes = {1, 2}}, false},
        {"empty at the end", {.vaddr = 0x1000, .bytes = {}}, true},
    };
    for (const auto &c : cases) {
        std::string path = dir.write("m.elf", build_elf({.segments = {c.segment}}));
        memory_ptr mem(memory_create(0x1000));
        elf_ptr e(elf_create());
        // Opening succeeds even for the segments that cannot be loaded, since the file itself is
        // well formed.
        ASSERT_TRUE(elf_open(e.get(), path.c_str())) << c.name;
        EXPECT_EQ(elf_load(e.get(), mem.get()), c.loads) << c.name;
    }
}

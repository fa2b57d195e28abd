/*
 * Exercises guest memory, the building of a hart from an ELF file, its accessors, its default I/O
 * callbacks and the start-up layout of arguments and stack. Tests on the RvTest fixture call
 * create(), which writes an ELF into a temporary directory and hands its path to rv_new through
 * attr; TearDown then releases a hart that was made. The RvMemory and RvInitRegs tests skip the
 * loader and start from memory_create. A live guest memory is also published through process-wide
 * variables, so what a test creates must be destroyed before the next one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "elf_builder.h"
#include "emulate_handler.h"
#include "emulate_step.h"
#include "log.h"
#include "map.h"
#include "memory.h"
#include "riscv.h"
#include "test_files.h"

namespace {

// The attributes start-up uses, for a program file.
rv_attr startup_attributes(const std::string &program) {
    rv_attr attr = {};
    attr.mem_size = 0x100000;
    attr.log_level = LOG_ERROR;
    // Points into program's own characters, so the string must outlive attr and stay unmodified
    // meanwhile.
    attr.data.user.elf_program = program.c_str();
    attr.slice_cycles = 20000;
    attr.misaligned_ok = true;
    return attr;
}

// The map and the memory are reached through rv->attr, so rv itself goes last; attr stays the
// caller's.
void rv_release(rv_state *rv) {
    map_destroy(rv->attr->fd_map);
    rv_translator_free(rv);
    memory_destroy(rv->attr->mem);
    std::free(rv);
}

uint32_t word_at(const memory *mem, uint32_t addr) {
    // memcpy allows any alignment; nothing checks addr, so all four bytes must lie in memory.
    uint32_t w;
    std::memcpy(&w, mem->mem_base + addr, 4);
    return w;
}

}  // namespace

TEST(RvMemory, CreateLimits) {
    // 0x20000000 is the largest size accepted. The last case would pass as size 1 if it were cut
    // to 32 bits.
    const struct {
        uint64_t size;
        bool created;
    } cases[] = {{0, false}, {1, true}, {0x20000000, true}, {0x20000001, false}, {(1ull << 32) + 1, false}};
    for (const auto &c : cases) {
        memory *mem = memory_create(c.size);
        EXPECT_EQ(mem != nullptr, c.created) << std::hex << c.size;
        if (!mem) continue;
        EXPECT_EQ(mem->mem_size, c.size);
        EXPECT_EQ(memory_process_base, mem->mem_base);
        EXPECT_EQ(memory_process_size, c.size);
        memory_destroy(mem);
    }
}

TEST(RvMemory, WriteAndFillStayInside) {
    // The address must be below the size even for zero bytes, hence {16, 0} fails. UINT64_MAX + 2
    // wraps to 1, so a plain check of the sum would let it through.
    const struct {
        uint64_t address, length;
        bool ok;
    } cases[] = {{0, 16, true}, {15, 1, true}, {15, 2, false}, {16, 0, false}, {17, 1, false}, {UINT64_MAX, 2, false}};
    memory *mem = memory_create(16);
    uint8_t src[16] = {};
    for (const auto &c : cases) {
        EXPECT_EQ(memory_write(mem, c.address, src, c.length), c.ok) << c.address << "+" << c.length;
        EXPECT_EQ(memory_fill(mem, c.address, c.length, 0x5A), c.ok) << c.address << "+" << c.length;
    }
    EXPECT_EQ(mem->mem_base[15], 0x5A);
    memory_destroy(mem);
}

class RvTest : public ::testing::Test {
protected:
    temp_dir dir;
    std::string program;
    rv_attr attr;
    // Null until create() succeeds, which is how TearDown knows whether there is a hart to
    // release.
    rv_state *rv = nullptr;

    // Overwrites rv without releasing it, so call it again only after it returned null. program is
    // assigned before attr takes a pointer into it.
    rv_state *create(const test_elf &shape) {
        program = dir.write("p.elf", build_elf(shape));
        attr = startup_attributes(program);
        rv = rv_new(&attr);
        return rv;
    }
    void TearDown() override {
        if (rv) rv_release(rv);
    }
};

TEST_F(RvTest, NewHartStartsAtTheEntryInMachineMode) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(create({.entry = 0x2000, .segments = {{.vaddr = 0x2000, .bytes = {0x13, 0, 0, 0}}}}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "INFO lines stay below the ERROR threshold";
    EXPECT_EQ(rv_get_pc(rv), 0x2000u);
    EXPECT_EQ(rv->privilege, 3u);
    // Bits 0, 5, 8, 12, 18 and 20: the extension letters A, F, I, M, S and U, counted from A = 0.
    EXPECT_EQ(rv->misa, 0x141121u);
    EXPECT_FALSE(rv_stopped(rv));
    EXPECT_EQ(rv->attr, &attr);
    EXPECT_EQ(word_at(attr.mem, 0x2000), 0x13u);
    // No arguments: argc 0 at the top of memory less 16, a zero word after it.
    EXPECT_EQ(rv_get_reg(rv, 2), 0x100000u - 16);
    EXPECT_EQ(word_at(attr.mem, 0x100000 - 16), 0u);
    EXPECT_EQ(word_at(attr.mem, 0x100000 - 12), 0u);
}

TEST_F(RvTest, NewHartMapsTheStandardDescriptorsToTheHostStreams) {
    ASSERT_TRUE(create({.segments = {{.bytes = {0x13, 0, 0, 0}}}}));
    ordered_map *fds = attr.fd_map;
    ASSERT_NE(fds, nullptr);
    EXPECT_EQ(fds->count, 3u);
    EXPECT_EQ(fds->key_size, 4u);
    EXPECT_EQ(fds->value_size, sizeof(FILE *));
    FILE *const streams[] = {stdin, stdout, stderr};
    // Runs one past each end of 0..2, so absent keys are looked up too; map_find then sets node to
    // null.
    for (int32_t fd = -1; fd <= 3; fd++) {
        map_node *node;
        map_find(fds, &node, &fd);
        if (fd < 0 || fd > 2) {
            EXPECT_EQ(node, nullptr) << fd;
            continue;
        }
        ASSERT_NE(node, nullptr) << fd;
        FILE *stream;
        // The node stores the bytes of the FILE pointer itself, so the pointer is copied out of
        // value.
        std::memcpy(&stream, node->value, sizeof stream);
        EXPECT_EQ(stream, streams[fd]) << fd;
    }
}

TEST_F(RvTest, RegisterAndPcAccessors) {
    ASSERT_TRUE(create({.segments = {{.bytes = {0x13, 0, 0, 0}}}}));
    // 0x1002 is even but not a multiple of four: the call is refused and the PC keeps its value.
    EXPECT_FALSE(rv_set_pc(rv, 0x1002));
    EXPECT_EQ(rv_get_pc(rv), 0x1000u);
    EXPECT_TRUE(rv_set_pc(rv, 0x1004));
    EXPECT_EQ(rv_get_pc(rv), 0x1004u);

    // Writes to x0 and to the index past x31 are dropped; reading index 32 gives all ones instead.
    rv_set_reg(rv, 0, 7);
    rv_set_reg(rv, 32, 7);
    rv_set_reg(rv, 31, 0xDEADBEEF);
    rv_set_reg(rv, 1, 5);
    EXPECT_EQ(rv_get_reg(rv, 0), 0u);
    EXPECT_EQ(rv_get_reg(rv, 31), 0xDEADBEEFu);
    EXPECT_EQ(rv_get_reg(rv, 1), 5u);
    EXPECT_EQ(rv_get_reg(rv, 32), 0xFFFFFFFFu);
    // Starts at 3 because x1 was just written and x2 holds the stack pointer.
    for (uint32_t r = 3; r < 31; r++) EXPECT_EQ(rv_get_reg(rv, r), 0u) << r;

    rv_stop(rv);
    EXPECT_TRUE(rv_stopped(rv));
}

TEST_F(RvTest, RefusesAMisalignedEntryOrASegmentOutsideMemory) {
    EXPECT_EQ(create({.entry = 0x1002, .segments = {{.bytes = {1}}}}), nullptr);
    // The second byte would land on 0x100000, the first address past memory.
    EXPECT_EQ(create({.segments = {{.vaddr = 0xFFFFF, .bytes = {1, 2}}}}), nullptr);
    EXPECT_EQ(memory_process_base, nullptr) << "the guest memory is released";
    EXPECT_EQ(attr.fd_map, nullptr) << "the descriptor map is released";
    // The accepted counterpart: 0xFFFFC + 4 ends exactly at the top of memory.
    ASSERT_TRUE(create({.entry = 0xFFFFC, .segments = {{.vaddr = 0xFFFFC, .bytes = {1, 2, 3, 4}}}}));
}

TEST_F(RvTest, UnreadableProgramEndsTheProcess) {
    program = dir.file("missing.elf");
    attr = startup_attributes(program);
    // The call runs in a child process, so its exit does not end the test run and rv stays null
    // here.
    EXPECT_EXIT(rv_new(&attr), testing::ExitedWithCode(1), "");
}

TEST_F(RvTest, DefaultEnvironmentIsBoundedMemoryAndStopsOnEvents) {
    ASSERT_TRUE(create({.segments = {{.bytes = {0x13, 0, 0, 0}}}}));
    rv->io.write_word(rv, 0x100, 0x11223344);
    rv->io.write_half(rv, 0x104, 0x5566);
    rv->io.write_byte(rv, 0x106, 0x77);
    EXPECT_EQ(rv->io.read_word(rv, 0x100), 0x11223344u);
    // Little-endian: 0x11223344 lies as 44 33 22 11, so the half two bytes in is 0x1122.
    EXPECT_EQ(rv->io.read_half(rv, 0x102), 0x1122u);
    EXPECT_EQ(rv->io.read_byte(rv, 0x106), 0x77u);
    EXPECT_EQ(rv->io.fetch_insn(rv, 0x1000), 0x13u);
    // The last whole word loads; anything reaching past the end reads 0 and writes nothing.
    rv->io.write_word(rv, 0xFFFFC, 0xCAFEF00D);
    EXPECT_EQ(rv->io.read_word(rv, 0xFFFFC), 0xCAFEF00Du);
    // Two of these four bytes would still fit, yet none is stored: the word at 0xFFFFC, which
    // shares them, is unchanged.
    rv->io.write_word(rv, 0xFFFFE, 0x12345678);
    EXPECT_EQ(rv->io.read_word(rv, 0xFFFFC), 0xCAFEF00Du);
    EXPECT_EQ(rv->io.read_word(rv, 0xFFFFE), 0u);
    EXPECT_EQ(rv->io.read_half(rv, 0xFFFFF), 0u);
    // In 32 bits this address plus 4 wraps to 0, so the bound has to hold without that sum.
    EXPECT_EQ(rv->io.fetch_insn(rv, 0xFFFFFFFC), 0u);
    EXPECT_EQ(rv->io.read_byte(rv, 0x100000), 0u);

    for (void (*hook)(rv_state *) : {rv->io.ecall_hook, rv->io.ebreak_hook, rv->io.trap_hook}) {
        // Cleared for each hook, so that none passes on the halt left by the one before.
        rv->halt = false;
        hook(rv);
        EXPECT_TRUE(rv_stopped(rv));
    }
}

TEST(RvInitRegs, PlacesArgumentsAndStackBelowTheReserves) {
    char arg0[] = "ab", arg1[] = "c";
    char *argv[] = {arg0, arg1};
    rv_attr attr = {};
    attr.mem_size = 0x10000;
    attr.stack_reserve = 64;
    attr.args_reserve = 128;
    attr.argc = 2;
    attr.argv = argv;
    attr.mem = memory_create(attr.mem_size);
    rv_state rv = {};
    rv.attr = &attr;
    // Stale registers and a set halt flag, which rv_init_regs must clear.
    rv.X[5] = 9;
    rv.F[3] = 9;
    rv.halt = true;
    rv_init_regs(&rv, 0x400);
    // Argument block at (top - 64 - 16) & ~15: argc, then the strings.
    EXPECT_EQ(word_at(attr.mem, 0xFFB0), 2u);
    EXPECT_EQ(std::memcmp(attr.mem->mem_base + 0xFFB4, "ab\0c\0", 5), 0);
    // Stack at (top - 64 - 128 - 16) & ~15: argc, the strings' addresses, a zero word.
    EXPECT_EQ(rv.X[2], 0xFF30u);
    EXPECT_EQ(word_at(attr.mem, 0xFF30), 2u);
    EXPECT_EQ(word_at(attr.mem, 0xFF34), 0xFFB4u);
    // "ab" and its terminator take three bytes: 0xFFB4 + 3.
    EXPECT_EQ(word_at(attr.mem, 0xFF38), 0xFFB7u);
    EXPECT_EQ(word_at(attr.mem, 0xFF3C), 0u);
    EXPECT_EQ(rv.PC, 0x400u);
    EXPECT_EQ(rv.X[5], 0u);
    EXPECT_EQ(rv.F[3], 0u);
    EXPECT_FALSE(rv.halt);
    memory_destroy(attr.mem);
}

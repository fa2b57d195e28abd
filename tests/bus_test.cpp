// The board's memory callbacks: RAM, the unmapped range, the register block
// and the band of written framebuffer rows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board.h"
#include "emulate_handler.h"
#include "screen.h"
#include "sd.h"

namespace {

// Points the global board at a RAM buffer of this test's own, with a clean row band and no stop
// request, so each test starts from the same memory.
class Bus : public ::testing::Test {
protected:
    // Copied while the fixture is constructed, before SetUp changes the board. TearDown must put
    // it back, or the board would keep a pointer into a vector that is about to be destroyed.
    board_state saved = board;
    std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE);

    void SetUp() override {
        board.mem_base = ram.data();
        board.mem_size = RAM_SIZE;
        board.stop_requested = 0;
        board.dirty_min = FB_ROWS;
        board.dirty_max = -1;
        // Neighbouring bytes differ, so a read from the wrong address gives a different value. The
        // last four bytes of RAM are E7 EE F5 FC, all nonzero, so a partial read past the end
        // could not pass for 0.
        for (size_t i = 0; i < ram.size(); i++) ram[i] = uint8_t(i * 7 + 3);
    }
    void TearDown() override { board = saved; }

    uint32_t ram_word(uint32_t a) {
        uint32_t w;
        // memcpy because the address may be misaligned.
        memcpy(&w, &ram[a], 4);
        return w;
    }
};

TEST_F(Bus, ReadsOfEveryWidthAtTheEdgesOfRam) {
    struct read_case {
        int width;
        uint32_t addr;
        bool in_ram;
    };
    // An access counts as RAM only when all its bytes are inside: a word at RAM_SIZE - 3 has three
    // bytes in RAM and still reads 0. Misaligned addresses such as 0x12345 are read normally.
    const read_case cases[] = {
        {4, 0, true},           {4, RAM_SIZE - 4, true}, {4, RAM_SIZE - 3, false}, {4, 0x12345, true},
        {2, RAM_SIZE - 2, true}, {2, RAM_SIZE - 1, false}, {1, RAM_SIZE - 1, true}, {1, RAM_SIZE, false},
        {4, 0x80000000, false}, {2, 0xFFFFFFBE, false},  {1, 0xFFFFFFBF, false},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " @ " << std::hex << c.addr);
        uint32_t expected = 0;
        // Copying only the low c.width bytes into a zeroed word gives the zero-extended value on a
        // little-endian host, which is what the narrow callbacks must return.
        if (c.in_ram) memcpy(&expected, &ram[c.addr], c.width);
        uint32_t got = c.width == 4 ? board_read_word(nullptr, c.addr)
                       : c.width == 2 ? board_read_half(nullptr, c.addr)
                                      : board_read_byte(nullptr, c.addr);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(Bus, WritesLandInRamOnlyAndAreLittleEndian) {
    // Deliberately misaligned: the word covers 0x101 to 0x104, lowest byte first.
    board_write_word(nullptr, 0x101, 0x11223344);
    EXPECT_EQ(ram[0x101], 0x44);
    EXPECT_EQ(ram[0x104], 0x11);
    board_write_half(nullptr, RAM_SIZE - 2, 0xBEEF);
    EXPECT_EQ(board_read_half(nullptr, RAM_SIZE - 2), 0xBEEF);
    board_write_byte(nullptr, RAM_SIZE - 1, 0x5A);
    EXPECT_EQ(ram[RAM_SIZE - 1], 0x5A);
    // None of the four stores below lies wholly in RAM. The first two straddle its end, so
    // comparing the whole buffer also catches a partial write.
    std::vector<uint8_t> before = ram;
    board_write_word(nullptr, RAM_SIZE - 3, 0xFFFFFFFF);
    board_write_half(nullptr, RAM_SIZE - 1, 0xFFFF);
    board_write_byte(nullptr, RAM_SIZE, 0xFF);
    board_write_word(nullptr, 0xFFFFFFBC, 0xFFFFFFFF);
    EXPECT_EQ(ram, before);
}

TEST_F(Bus, FetchInsideRamOnly) {
    EXPECT_EQ(board_fetch_insn(nullptr, RAM_SIZE - 4), ram_word(RAM_SIZE - 4));
    EXPECT_EQ(board.stop_requested, 0);
    for (uint32_t a : {RAM_SIZE, RAM_SIZE - 2, 0xFFFFFFFCu, 0xFFFFFFC0u}) {
        // A refused fetch sets the flag and nothing in the loop clears it, so without this reset a
        // later address could pass on an earlier one's request.
        board.stop_requested = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(board_fetch_insn(nullptr, a), 0u);
        char expected[64];
        snprintf(expected, sizeof expected, "fetch outside memory at %08X\n", a);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(board.stop_requested, 1);
    }
}

TEST_F(Bus, SerialOutputTakesTheLowByteOfAnAlignedDownAccess) {
    testing::internal::CaptureStdout();
    board_write_byte(nullptr, 0xFFFFFFC9, 0x41);        // aligned down to the serial register
    board_write_half(nullptr, 0xFFFFFFCA, 0x4142);      // low byte "B"
    board_write_word(nullptr, MMIO_SERIAL, 0x12345643); // low byte "C"
    board_write_word(nullptr, 0xFFFFFFC9, 0x44);        // word accesses are not aligned down
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ABC");
}

TEST_F(Bus, RegisterReads) {
    board.spi_rx = 0xA1B2C3D4;
    struct reg_case {
        int width;
        uint32_t addr;
        uint32_t expected;
    };
    // Narrow reads align the address down and return the low bits of the register, not the byte
    // lane addressed: a half at 0xFFFFFFD2 gives C3D4 and a byte at 0xFFFFFFD1 gives D4. Word
    // reads are not aligned down, so 0xFFFFFFCD matches no register and gives 0.
    const reg_case cases[] = {
        {4, MMIO_SERIAL, 0},         {4, MMIO_SERIAL_STATUS, 2}, {1, 0xFFFFFFCF, 2},
        {4, MMIO_SPI_CONTROL, 1},    {2, 0xFFFFFFD6, 1},         {4, MMIO_SPI_DATA, 0xA1B2C3D4},
        {2, 0xFFFFFFD2, 0xC3D4},     {1, 0xFFFFFFD1, 0xD4},      {4, 0xFFFFFFCD, 0},
        {4, 0xFFFFFFE0, 0},          {4, 0xFFFFFFFC, 0},         {1, 0xFFFFFFFF, 0},
        {4, 0xFFFFFFC4, 0},
    };
    for (const reg_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " @ " << std::hex << c.addr);
        uint32_t got = c.width == 4 ? board_read_word(nullptr, c.addr)
                       : c.width == 2 ? board_read_half(nullptr, c.addr)
                                      : board_read_byte(nullptr, c.addr);
        EXPECT_EQ(got, c.expected);
    }
}

// A debugger's peek of the registers whose reads take nothing shows what a
// load shows, and a peek never writes: the serial port prints nothing.
TEST_F(Bus, PeeksOfPureRegistersShowWhatLoadsShow) {
    board.spi_rx = 0xA1B2C3D4;
    testing::internal::CaptureStdout();
    // The timer is absent because its value can move between the peek and the load.
    for (uint32_t a : {MMIO_SERIAL, MMIO_SERIAL_STATUS, 0xFFFFFFCFu, MMIO_SPI_DATA, 0xFFFFFFD1u, MMIO_SPI_CONTROL,
                       0xFFFFFFC4u, 0xFFFFFFE0u, 0xFFFFFFFFu})
        EXPECT_EQ(board_peek_byte(a), board_read_byte(nullptr, a)) << std::hex << a;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Bus, TimerReadsTheScreenClock) {
    uint32_t before = Screen$GetTicks();
    uint32_t word = board_read_word(nullptr, MMIO_TIMER);
    uint16_t half = board_read_half(nullptr, 0xFFFFFFC2);
    uint32_t after = Screen$GetTicks();
    // The reads lie between two samples of the clock. Unsigned differences keep the check right
    // when the counter wraps: before FFFFFFFE, word 1 and after 2 give 3 <= 4. The half is
    // compared modulo 65536 in the same way.
    EXPECT_LE(word - before, after - before);
    EXPECT_LE(uint16_t(half - uint16_t(before)), uint16_t(after - before));
}

TEST_F(Bus, SpiControlWritesReachTheCard) {
    board_write_word(nullptr, MMIO_SPI_CONTROL, 1);
    EXPECT_EQ(board.spi_control, 1u);
    board_write_byte(nullptr, 0xFFFFFFD5, 0);  // aligned down to the control register
    EXPECT_EQ(board.spi_control, 0u);
}

TEST_F(Bus, StoresWidenTheBandOfWrittenFramebufferRows) {
    struct band_case {
        int width;
        uint32_t addr;
        int32_t min, max;  // band after the store into a clean band
    };
    // A row is 128 bytes, so a word at offset 126 covers bytes 126 to 129 and marks rows 0 and 1.
    // FB_ROWS with -1 is the empty band, minimum above maximum, and means that the store was not
    // counted.
    const band_case cases[] = {
        {1, FB_BASE, 0, 0},
        {4, FB_BASE + 126, 0, 1},
        {1, FB_BASE - 1, FB_ROWS, -1},
        {2, FB_BASE - 1, FB_ROWS, -1},  // starts before the framebuffer: not counted
        {4, FB_BASE + 128 * 300 + 4, 300, 300},
        {1, FB_BASE + FB_SIZE - 1, 767, 767},
        {4, FB_BASE + FB_SIZE - 2, 767, 768},  // runs past the end; the screen clips it
        {4, FB_BASE + FB_SIZE, FB_ROWS, -1},
    };
    for (const band_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " @ " << std::hex << c.addr);
        board.dirty_min = FB_ROWS;
        board.dirty_max = -1;
        if (c.width == 4) board_write_word(nullptr, c.addr, 1);
        if (c.width == 2) board_write_half(nullptr, c.addr, 1);
        if (c.width == 1) board_write_byte(nullptr, c.addr, 1);
        EXPECT_EQ(board.dirty_min, c.min);
        EXPECT_EQ(board.dirty_max, c.max);
    }
    // Stores accumulate into one band.
    board.dirty_min = FB_ROWS;
    board.dirty_max = -1;
    // The band goes from 10..10 to 3..10, and row 7 then falls inside it and changes nothing.
    board_write_byte(nullptr, FB_BASE + 128 * 10, 1);
    board_write_byte(nullptr, FB_BASE + 128 * 3, 1);
    board_write_byte(nullptr, FB_BASE + 128 * 7, 1);
    EXPECT_EQ(board.dirty_min, 3);
    EXPECT_EQ(board.dirty_max, 10);
}

// The hart's window over the board: RAM, with the framebuffer watched, so
// that stores there still reach the callbacks that widen the band.
TEST_F(Bus, TheRamWindowWatchesTheFramebuffer) {
    rv_attr attr{.misaligned_ok = true};
    rv_state rv{};
    rv.attr = &attr;
    // Only the callbacks that the calls below can reach are set; another width aimed at a register
    // would need its own.
    rv.io.read_word = board_read_word;
    rv.io.write_byte = board_write_byte;
    rv.io.write_word = board_write_word;
    rv.ram = board_ram_window();
    EXPECT_EQ(rv.ram.base, ram.data());
    EXPECT_EQ(rv.ram.size, RAM_SIZE);
    struct store_case {
        uint32_t addr;
        int32_t min, max;
    };
    // The words just before and just after the framebuffer must reach RAM without touching the
    // band.
    const store_case cases[] = {
        {FB_BASE - 4, FB_ROWS, -1},
        {FB_BASE, 0, 0},
        {FB_BASE + FB_SIZE - 4, 767, 767},
        {FB_BASE + FB_SIZE, FB_ROWS, -1},
    };
    for (const store_case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr);
        board.dirty_min = FB_ROWS;
        board.dirty_max = -1;
        store_sw(&rv, c.addr, 0x12345678);
        EXPECT_EQ(ram_word(c.addr), 0x12345678u);
        EXPECT_EQ(board.dirty_min, c.min);
        EXPECT_EQ(board.dirty_max, c.max);
    }
    // Register addresses lie outside the window, so these two accesses must go through the
    // callbacks.
    store_sb(&rv, MMIO_SPI_CONTROL, 1);
    EXPECT_EQ(board.spi_control, 1u);
    EXPECT_EQ(load_lw(&rv, MMIO_SERIAL_STATUS), 2u);
}

}  // namespace

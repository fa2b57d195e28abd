// The SD card's byte stream: arbitrary SPI register writes and raw
// exchanges, mixed with well-formed block reads and writes, on an image in
// memory. A shadow copy of the image, kept from the blocks the card took,
// must match both what the card reads back and what the file holds.
//
// Input: a list of operations, each an operation byte followed by its
// operands (missing operand bytes read as 0).
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "board.h"
#include "fuzz_input.h"
#include "sd.h"

namespace {

constexpr uint32_t IMAGE_BLOCKS = 16;  // blocks of the image at the start of each input
constexpr uint32_t NEAR_BLOCKS = 64;   // well-formed commands mostly address blocks below this
// The image, never larger than 2 GiB here, may grow up to 2 GiB: the card
// takes the blocks below that and refuses those beyond.
constexpr uint32_t TAKEN_BLOCKS = uint32_t(1) << 22;

using block_bytes = std::array<uint8_t, SD_BLOCK_SIZE>;

int image_fd = -1;
std::string image_path;
std::map<uint32_t, block_bytes> shadow;

[[noreturn]] void fail(const char *format, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    std::fprintf(stderr, format, a, b, c);
    std::fputc('\n', stderr);
    std::abort();
}

uint8_t initial_byte(uint32_t block, uint32_t i) { return uint8_t(block * 31 + i * 7 + 1); }

block_bytes expected_block(uint32_t block) {
    auto it = shadow.find(block);
    if (it != shadow.end()) return it->second;
    block_bytes b{};
    if (block < IMAGE_BLOCKS)
        for (uint32_t i = 0; i < SD_BLOCK_SIZE; i++) b[i] = initial_byte(block, i);
    return b;
}

void reset_image() {
    sd_close();
    shadow.clear();
    if (ftruncate(image_fd, 0) != 0) fail("cannot empty the image");
    uint8_t bytes[IMAGE_BLOCKS * SD_BLOCK_SIZE];
    for (uint32_t i = 0; i < sizeof bytes; i++) bytes[i] = initial_byte(i / SD_BLOCK_SIZE, i % SD_BLOCK_SIZE);
    if (pwrite(image_fd, bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) fail("cannot write the image");
    board = board_state{};
    if (!sd_open(image_path.c_str())) fail("cannot open the image");
}

void check_card_state() {
    if (sd.state < SD_IDLE || sd.state > SD_CRC) fail("state %d", uint32_t(sd.state));
    if (sd.cmd_len < 0 || sd.cmd_len > 6) fail("cmd_len %d", uint32_t(sd.cmd_len));
    if (sd.resp_pos < 0 || sd.resp_pos > sd.resp_len || sd.resp_len > int32_t(sizeof sd.resp))
        fail("resp_pos %d, resp_len %d", uint32_t(sd.resp_pos), uint32_t(sd.resp_len));
    if (sd.data_count < 0 || sd.data_count > SD_BLOCK_SIZE) fail("data_count %d", uint32_t(sd.data_count));
}

// Runs a raw operation that makes `exchanges` transfers; a block the card
// completes meanwhile enters the shadow copy.
template <typename F>
void raw(int exchanges, F operation) {
    bool receiving = sd.selected && sd.state == SD_DATA;
    int32_t before = sd.data_count;
    operation();
    if (receiving && before + exchanges >= SD_BLOCK_SIZE && sd.write_block < TAKEN_BLOCKS) {
        block_bytes b;
        std::memcpy(b.data(), sd.data, SD_BLOCK_SIZE);
        shadow[sd.write_block] = b;
    }
}

// Exchanges of one write to the SPI data register, whatever its width: four
// with 32-bit transfers (SPI control bit 2), otherwise one.
int spi_exchanges() { return board.spi_control & 4 ? 4 : 1; }

uint8_t exchange(uint8_t out) { return uint8_t(sd_transfer(out)); }

void send_frame(uint8_t index, uint32_t arg) {
    const uint8_t frame[6] = {uint8_t(0x40 | index), uint8_t(arg >> 24), uint8_t(arg >> 16), uint8_t(arg >> 8),
                              uint8_t(arg), 0xFF};
    for (uint8_t b : frame)
        if (exchange(b) != 0xFF) fail("command byte answered");
}

void read_block(uint32_t block) {
    send_frame(17, block);
    const block_bytes expected = expected_block(block);
    if (exchange(0xFF) != 0x00) fail("read of block %u: R1 not 0", block);
    if (exchange(0xFF) != 0xFE) fail("read of block %u: no data token", block);
    for (uint32_t i = 0; i < SD_BLOCK_SIZE; i++) {
        uint8_t got = exchange(0xFF);
        if (got != expected[i]) fail("read of block %u: byte %u is %02X", block, i, got);
    }
    if (exchange(0xFF) != 0xFF || exchange(0xFF) != 0xFF) fail("read of block %u: CRC bytes", block);
    if (sd.state != SD_IDLE) fail("read of block %u: card not idle after it", block);
}

void write_block(uint32_t block, input_reader &in) {
    block_bytes b;
    uint8_t fill = in.byte();
    for (uint32_t i = 0; i < SD_BLOCK_SIZE; i++) b[i] = uint8_t(fill + i);
    send_frame(24, block);
    if (exchange(0xFF) != 0x00) fail("write of block %u: R1 not 0", block);
    exchange(0xFF);  // a fill byte before the token
    exchange(0xFE);
    for (uint8_t v : b) exchange(v);
    exchange(0xFF);
    exchange(0xFF);
    uint8_t response = exchange(0xFF);
    uint8_t expected = block < TAKEN_BLOCKS ? 0x05 : 0x0D;
    if (response != expected) fail("write of block %u: data response %02X", block, response);
    if (expected == 0x05) shadow[block] = b;
    if (sd.state != SD_IDLE) fail("write of block %u: card not idle after it", block);
}

uint32_t command_block(input_reader &in) {
    uint8_t how = in.byte();
    uint32_t n = in.word();
    return how & 1 ? n : n % NEAR_BLOCKS;
}

void run_operation(input_reader &in) {
    uint8_t op = in.byte();
    switch (op % 8) {
    case 0: {
        uint8_t v = in.byte();
        raw(0, [&] { board_write_word(nullptr, MMIO_SPI_CONTROL, v); });
        break;
    }
    case 1: {
        uint8_t v = in.byte();
        raw(spi_exchanges(), [&] { board_write_byte(nullptr, MMIO_SPI_DATA + (op >> 6), v); });
        if (board_read_word(nullptr, MMIO_SPI_DATA) != board.spi_rx) fail("SPI data register");
        break;
    }
    case 2: {
        uint32_t v = in.word();
        raw(spi_exchanges(), [&] { board_write_word(nullptr, MMIO_SPI_DATA, v); });
        if (!(board.spi_control & 4) && board.spi_rx > 0xFF) fail("an 8-bit transfer received %08X", board.spi_rx);
        break;
    }
    case 3: {
        uint16_t v = uint16_t(in.word());
        raw(spi_exchanges(), [&] { board_write_half(nullptr, MMIO_SPI_DATA + (op >> 6 & 2), v); });
        break;
    }
    case 4: {
        uint32_t block = command_block(in);
        if (sd.selected && sd.state == SD_IDLE) read_block(block);
        break;
    }
    case 5: {
        uint32_t block = command_block(in);
        if (sd.selected && sd.state == SD_IDLE) write_block(block, in);
        break;
    }
    case 6: {
        uint8_t v = in.byte();
        raw(1, [&] { sd_transfer(v); });
        break;
    }
    case 7: sd_select(op & 8); break;
    }
    check_card_state();
}

// The file holds every block the card acknowledged.
void check_image() {
    for (const auto &[block, bytes] : shadow) {
        block_bytes got{};
        if (pread(image_fd, got.data(), SD_BLOCK_SIZE, off_t(block) * SD_BLOCK_SIZE) != SD_BLOCK_SIZE ||
            got != bytes)
            fail("block %u of the image differs from what the card took", block);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    image_fd = memfd_create("fuzz-sd", 0);
    if (image_fd < 0) fail("cannot create the in-memory image");
    image_path = "/proc/self/fd/" + std::to_string(image_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reset_image();
    input_reader in{data, size};
    while (in.more()) run_operation(in);
    check_image();
    return 0;
}

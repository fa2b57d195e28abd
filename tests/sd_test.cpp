#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board.h"
#include "sd.h"
#include "test_files.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes repeat(uint8_t value, size_t n) { return bytes(n, value); }
bytes slice(const bytes &b, size_t from, size_t to) { return bytes(b.begin() + from, b.begin() + to); }

// A command frame as the guest sends it.
bytes frame(uint8_t index, uint32_t arg, uint8_t crc = 0x01) {
    return {uint8_t(0x40 | index), uint8_t(arg >> 24), uint8_t(arg >> 16), uint8_t(arg >> 8), uint8_t(arg), crc};
}

// The initial image's contents: every byte differs from its neighbours and
// from the same byte of other blocks.
uint8_t image_byte(size_t i) { return uint8_t(i * 131 + (i >> 9) * 17 + 1); }
bytes image_contents(size_t size) {
    bytes b(size);
    for (size_t i = 0; i < size; i++) b[i] = image_byte(i);
    return b;
}
bytes image_block(uint32_t block) {
    bytes b(SD_BLOCK_SIZE);
    for (int i = 0; i < SD_BLOCK_SIZE; i++) b[i] = image_byte(size_t(block) * SD_BLOCK_SIZE + i);
    return b;
}
bytes payload(uint8_t seed) {
    bytes b(SD_BLOCK_SIZE);
    for (int i = 0; i < SD_BLOCK_SIZE; i++) b[i] = uint8_t(seed * 29 + i * 7 + (i >> 8));
    return b;
}

// The first difference between two byte runs, with a few bytes around it.
std::string first_difference(const bytes &got, const bytes &expect) {
    size_t i = 0;
    while (i < got.size() && i < expect.size() && got[i] == expect[i]) i++;
    auto window = [i](const bytes &b) {
        std::string s;
        char buf[4];
        for (size_t k = i < 4 ? 0 : i - 4; k < b.size() && k < i + 8; k++) {
            snprintf(buf, sizeof buf, "%02X ", b[k]);
            s += buf;
        }
        return s;
    };
    return "byte " + std::to_string(i) + ": got ..." + window(got) + "expected ..." + window(expect);
}

// One step of a conversation with the card: chip select, or a run of
// exchanges with the bytes the guest sends and the bytes it must receive.
struct step {
    enum kind_t { EXCHANGE, SELECT, DESELECT } kind;
    bytes send;
    bytes expect;
};
step select_card() { return {step::SELECT, {}, {}}; }
step deselect_card() { return {step::DESELECT, {}, {}}; }
step quiet(const bytes &send) { return {step::EXCHANGE, send, repeat(0xFF, send.size())}; }
step answer(const bytes &expect) { return {step::EXCHANGE, repeat(0xFF, expect.size()), expect}; }

struct block_write {
    uint32_t block;
    bytes data;
};

constexpr long NO_DISK = -1;

struct exchange_case {
    const char *name;
    long image_size;  // NO_DISK: the card runs without an image
    std::vector<step> steps;
    std::vector<block_write> writes;  // blocks the image must hold afterwards
};

class SdCard : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override {
        sd_close();
        board.spi_control = 0;
        board.spi_rx = 0;
    }
    void TearDown() override { sd_close(); }
    std::string path(const char *name) const { return dir.file(name); }
};

// Runs the steps; returns the bytes received where they differ from those
// expected, as a readable message.
std::string run_steps(const std::vector<step> &steps) {
    std::string failures;
    for (size_t s = 0; s < steps.size(); s++) {
        const step &st = steps[s];
        if (st.kind == step::SELECT) sd_select(true);
        if (st.kind == step::DESELECT) sd_select(false);
        if (st.kind != step::EXCHANGE) continue;
        bytes got;
        for (uint8_t b : st.send) got.push_back(uint8_t(sd_transfer(b)));
        if (got != st.expect)
            failures += "step " + std::to_string(s) + ", " + first_difference(got, st.expect) + "\n";
    }
    return failures;
}

const bytes CMD0 = frame(0, 0, 0x95);

TEST_F(SdCard, ExchangesByTable) {
    const std::vector<exchange_case> cases = {
        {"not selected: everything reads FF and the card stays idle", 2048,
         {quiet(CMD0 + repeat(0xFF, 2)), select_card(), quiet({0xFF}), quiet(CMD0), answer({0x01, 0xFF})}, {}},
        {"CMD0 answers idle once", 2048, {select_card(), quiet(CMD0), answer({0x01, 0xFF, 0xFF})}, {}},
        {"CMD8 echoes the check pattern", 2048,
         {select_card(), quiet(frame(8, 0x000001AA, 0x87)), answer({0x01, 0x00, 0x00, 0x01, 0xAA, 0xFF})}, {}},
        {"CMD58 gives the OCR of a powered-up high-capacity card", 2048,
         {select_card(), quiet(frame(58, 0)), answer({0x00, 0xC0, 0xFF, 0x80, 0x00, 0xFF})}, {}},
        {"CMD55, ACMD41 and CMD16 answer ready", 2048,
         {select_card(), quiet(frame(55, 0)), answer({0x00, 0xFF}), quiet(frame(41, 0x40000000)), answer({0x00}),
          quiet(frame(16, 512)), answer({0x00, 0xFF})},
         {}},
        {"CMD17 inside the image", 4 * 512,
         {select_card(), quiet(frame(17, 2)), answer(bytes{0x00, 0xFE} + image_block(2) + bytes{0xFF, 0xFF, 0xFF})},
         {}},
        {"CMD17 across the end of the image zero-fills", 2 * 512 + 100,
         {select_card(), quiet(frame(17, 2)),
          answer(bytes{0x00, 0xFE} + slice(image_block(2), 0, 100) + repeat(0, 412) +
                 bytes{0xFF, 0xFF})},
         {}},
        {"CMD17 past the end of the image reads zeros", 4 * 512,
         {select_card(), quiet(frame(17, 9)), answer(bytes{0x00, 0xFE} + repeat(0, 512) + bytes{0xFF, 0xFF, 0xFF})},
         {}},
        {"CMD24 writes the block into the image before answering 05", 4 * 512,
         {select_card(), quiet(frame(24, 3)), answer({0x00}), quiet({0xFF, 0x00, 0x12, 0xFE}), quiet(payload(1)),
          quiet({0xAB, 0xCD}), answer({0x05, 0xFF, 0xFF}), quiet(frame(17, 3)),
          answer(bytes{0x00, 0xFE} + payload(1) + bytes{0xFF, 0xFF})},
         {{3, payload(1)}}},
        {"CMD24 past the end extends the image", 2 * 512,
         {select_card(), quiet(frame(24, 5)), answer({0x00}), quiet({0xFE}), quiet(payload(2)), quiet({0, 0}),
          answer({0x05, 0xFF})},
         {{2, repeat(0, 512)}, {3, repeat(0, 512)}, {4, repeat(0, 512)}, {5, payload(2)}}},
        {"bytes without the 01 start bits are ignored in idle", 2048,
         {select_card(), quiet({0xFF, 0x00, 0x3F, 0x80, 0xBF, 0xC0, 0xFE}), quiet(CMD0), answer({0x01, 0xFF})}, {}},
        {"deselect drops a partial frame; the next six bytes form a new one", 2048,
         {select_card(), quiet({0x7A, 0x00, 0x00}), deselect_card(), select_card(), quiet(CMD0), answer({0x01, 0xFF})},
         {}},
        {"deselect pauses a response, which resumes on select", 2048,
         {select_card(), quiet(frame(58, 0)), answer({0x00, 0xC0}), deselect_card(), quiet({0xFF, 0xFF}),
          select_card(), answer({0xFF, 0x80, 0x00, 0xFF})},
         {}},
        {"deselect in the middle of a block write keeps the block", 2048,
         {select_card(), quiet(frame(24, 1)), answer({0x00}), quiet({0xFE}),
          quiet(slice(payload(3), 0, 200)), deselect_card(), quiet(repeat(0x11, 10)),
          select_card(), quiet(slice(payload(3), 200, 512)), quiet({0, 0}), answer({0x05})},
         {{1, payload(3)}}},
        {"command bytes during a response are not parsed", 2048,
         {select_card(), quiet(frame(8, 0x1AA)), {step::EXCHANGE, CMD0, {0x01, 0x00, 0x00, 0x01, 0xAA, 0xFF}},
          answer({0xFF})},
         {}},
        {"no disk: CMD17 reads zeros and CMD24 is accepted", NO_DISK,
         {select_card(), quiet(frame(17, 0)), answer(bytes{0x00, 0xFE} + repeat(0, 512) + bytes{0xFF, 0xFF}),
          quiet(frame(24, 0)), answer({0x00}), quiet({0xFE}), quiet(payload(4)), quiet({0, 0}), answer({0x05, 0xFF}),
          quiet(frame(17, 0)), answer(bytes{0x00, 0xFE} + repeat(0, 512) + bytes{0xFF, 0xFF})},
         {}},
    };
    for (const exchange_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = path("disk.img");
        bytes expected;
        if (c.image_size == NO_DISK) {
            sd_open(nullptr);
        } else {
            expected = image_contents(c.image_size);
            ASSERT_TRUE(write_bytes(image, expected));
            sd_open(image.c_str());
        }
        EXPECT_EQ(run_steps(c.steps), "");
        for (const block_write &w : c.writes) {
            size_t end = size_t(w.block + 1) * SD_BLOCK_SIZE;
            if (expected.size() < end) expected.resize(end, 0);
            std::copy(w.data.begin(), w.data.end(), expected.begin() + size_t(w.block) * SD_BLOCK_SIZE);
        }
        // Checked while the card still has the image open: an acknowledged
        // block must already be in the file.
        if (c.image_size != NO_DISK) EXPECT_TRUE(read_bytes(image) == expected);
        sd_close();
    }
}

// Sends a block write and returns the data response.
uint8_t write_block(uint32_t block, const bytes &data) {
    for (uint8_t b : frame(24, block)) sd_transfer(b);
    sd_transfer(0xFF);  // R1
    sd_transfer(0xFE);
    for (uint8_t b : data) sd_transfer(b);
    sd_transfer(0xFF);
    sd_transfer(0xFF);
    return uint8_t(sd_transfer(0xFF));
}

// Sends a block read and returns everything after the frame up to the idle line.
bytes read_block(uint32_t block) {
    for (uint8_t b : frame(17, block)) sd_transfer(b);
    bytes got;
    while (sd.state == SD_RESPONSE) got.push_back(uint8_t(sd_transfer(0xFF)));
    return got;
}

// The card's answer to a block read that succeeds.
bytes read_answer(const bytes &data) { return bytes{0x00, 0xFE} + data + bytes{0xFF, 0xFF}; }

bytes pread_block(int fd, off_t offset) {
    bytes b(SD_BLOCK_SIZE);
    ssize_t n = pread(fd, b.data(), b.size(), offset);
    b.resize(n < 0 ? 0 : size_t(n));
    return b;
}

off_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

constexpr off_t TWO_GIB = off_t(1) << 31;
constexpr uint32_t FIRST_BLOCK_PAST_TWO_GIB = uint32_t(TWO_GIB / 512);

TEST_F(SdCard, EveryBlockInsideALargeSparseImageIsServed) {
    std::string image = path("sparse.img");
    ASSERT_TRUE(write_bytes(image, image_contents(1024)));
    const off_t three_gib = 3 * (off_t(1) << 30);
    ASSERT_EQ(truncate(image.c_str(), three_gib), 0);
    // A block at 2 GiB put there by the host must be served, not read as zeros.
    int fd = open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, payload(7).data(), SD_BLOCK_SIZE, TWO_GIB), SD_BLOCK_SIZE);
    ASSERT_TRUE(sd_open(image.c_str()));
    sd_select(true);
    EXPECT_EQ(read_block(FIRST_BLOCK_PAST_TWO_GIB), read_answer(payload(7)));

    const uint32_t last = uint32_t(three_gib / 512) - 1;
    for (uint32_t block : {FIRST_BLOCK_PAST_TWO_GIB + 1, last}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(write_block(block, payload(uint8_t(block))), 0x05);
        EXPECT_EQ(pread_block(fd, off_t(block) * 512), payload(uint8_t(block)));
        EXPECT_EQ(read_block(block), read_answer(payload(uint8_t(block))));
    }
    // One block past the end would lengthen an image already beyond 2 GiB.
    EXPECT_EQ(write_block(last + 1, payload(8)), 0x0D);
    EXPECT_EQ(file_size(image), three_gib);
    EXPECT_EQ(pread_block(fd, 0), image_block(0));  // the start of the image is untouched
    close(fd);
}

TEST_F(SdCard, WritesGrowTheImageUpToTwoGibibytes) {
    std::string image = path("small.img");
    ASSERT_TRUE(write_bytes(image, image_contents(1024)));
    ASSERT_TRUE(sd_open(image.c_str()));
    sd_select(true);
    for (uint32_t block : {0xFFFFFFFFu, 0x00800001u, FIRST_BLOCK_PAST_TWO_GIB}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(write_block(block, payload(9)), 0x0D);
        EXPECT_EQ(file_size(image), 1024);
        EXPECT_EQ(read_block(block), read_answer(repeat(0, 512)));
    }
    // The last block below 2 GiB may still be written: the image then ends at 2 GiB.
    EXPECT_EQ(write_block(FIRST_BLOCK_PAST_TWO_GIB - 1, payload(10)), 0x05);
    EXPECT_EQ(file_size(image), TWO_GIB);
    EXPECT_EQ(read_block(FIRST_BLOCK_PAST_TWO_GIB - 1), read_answer(payload(10)));
}

TEST_F(SdCard, SnapshotReadsBackWhatWasWrittenAndLeavesTheImage) {
    std::string image = path("snap.img");
    const bytes original = image_contents(4 * 512);
    ASSERT_TRUE(write_bytes(image, original));
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    ASSERT_TRUE(sd_open(image.c_str(), true));
    sd_select(true);
    EXPECT_EQ(read_block(2), read_answer(image_block(2)));
    EXPECT_EQ(write_block(2, payload(1)), 0x05);
    EXPECT_EQ(write_block(100, payload(2)), 0x05);  // past the end of the image
    EXPECT_EQ(write_block(FIRST_BLOCK_PAST_TWO_GIB, payload(3)), 0x0D);
    EXPECT_EQ(read_block(2), read_answer(payload(1)));
    EXPECT_EQ(read_block(100), read_answer(payload(2)));
    EXPECT_EQ(read_block(1), read_answer(image_block(1)));
    EXPECT_EQ(read_block(99), read_answer(repeat(0, 512)));
    EXPECT_TRUE(read_bytes(image) == original);
    sd_close();
    EXPECT_TRUE(read_bytes(image) == original);
}

TEST_F(SdCard, FailedWritesAndReadsAreReportedToTheGuest) {
    // /dev/full accepts the open but fails every write; it reads as zeros.
    sd_open("/dev/full");
    sd_select(true);
    EXPECT_EQ(write_block(0, payload(1)), 0x0D);
    EXPECT_EQ(sd_transfer(0xFF), -1);
    EXPECT_EQ(read_block(0), read_answer(repeat(0, 512)));
    EXPECT_EQ(write_block(1, payload(2)), 0x0D);

    // The process's own memory file fails reads and writes of unmapped
    // addresses, and nothing is mapped in the lowest pages.
    sd_open("/proc/self/mem");
    sd_select(true);
    EXPECT_EQ(read_block(1), (bytes{0x00, 0x01}));  // R1, then the data error token
    EXPECT_EQ(write_block(2, payload(3)), 0x0D);
    EXPECT_EQ(read_block(3), (bytes{0x00, 0x01}));
    EXPECT_EQ(sd.state, SD_IDLE);
}

TEST_F(SdCard, RegistersCarryEightAndThirtyTwoBitTransfers) {
    std::string image = path("disk.img");
    ASSERT_TRUE(write_bytes(image, image_contents(2048)));
    sd_open(image.c_str());
    struct reg_write {
        bool control;
        uint32_t value;
        uint32_t rx;  // spi_rx afterwards (data writes only)
    };
    const reg_write writes[] = {
        {false, 0x48, 0xFF},           // not selected: nothing happens
        {true, 2, 0},                  // chip select 1
        {false, 0xFF, 0xFF},           // 8-bit, idle
        {true, 4 | 1, 0},              // 32-bit transfers, chip select 0
        {false, 0x01000048, 0xFFFFFFFF},  // CMD8 bytes 48 00 00 01
        {false, 0xFFFF87AA, 0x0001FFFF},  // AA, CRC 87, then the first two response bytes 01 00
        {false, 0xFFFFFFFF, 0xFFAA0100},  // 00 01 AA, then the idle line
        {true, 4, 0},                  // deselected: words read all ones
        {false, 0x0000003A, 0xFFFFFFFF},
        {true, 1, 0},                  // 8-bit again
        {false, 0x7A, 0xFF},           // CMD58, one byte at a time
        {false, 0x00, 0xFF}, {false, 0x00, 0xFF}, {false, 0x00, 0xFF}, {false, 0x00, 0xFF}, {false, 0xFD, 0xFF},
        {false, 0x1FF, 0x00},          // only the low 8 bits are sent
        {false, 0xFF, 0xC0},
        {true, 5, 0},
        {false, 0xFFFFFFFF, 0xFF0080FF},  // FF 80 00, then idle
    };
    for (size_t i = 0; i < std::size(writes); i++) {
        SCOPED_TRACE(i);
        const reg_write &w = writes[i];
        if (w.control) {
            sd_spi_write_control(w.value);
            EXPECT_EQ(board.spi_control, w.value);
            EXPECT_EQ(sd.selected, (w.value & 3) != 0);
        } else {
            sd_spi_write_data(w.value);
            EXPECT_EQ(board.spi_rx, w.rx);
        }
    }
}

TEST_F(SdCard, OpenKeepsTheImageAndRefusesWhatCannotBeWritten) {
    std::string image = path("keep.img");
    ASSERT_TRUE(write_bytes(image, image_contents(1536)));
    sd_open(image.c_str());
    sd_close();
    EXPECT_EQ(read_bytes(image), image_contents(1536));  // not truncated

    std::string read_only = path("ro.img");
    ASSERT_TRUE(write_bytes(read_only, image_contents(512)));
    ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string refused[] = {path("missing.img"), dir.path.string(), read_only};
    for (const std::string &p : refused) {
        SCOPED_TRACE(p);
        EXPECT_EXIT(
            {
                // The super-user may write any file: refuse as an ordinary user.
                if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(99);
                _exit(sd_open(p.c_str()) ? 0 : 1);
            },
            ::testing::ExitedWithCode(1), "^cannot open disk image " + p + "\n$");
    }
}

}  // namespace

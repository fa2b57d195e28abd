// The SD card driven by guest programs through the whole machine: the guest
// driver's bring-up and block transfers at both SPI widths, checked against
// the disk image's bytes on the host, and the command line's disk option.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "guest_run.h"
#include "sd.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t BLOCK = 512;
constexpr size_t IMAGE_BLOCKS = 8;

// The host's image before a run: no two neighbouring bytes alike, and every
// block different.
bytes initial_image() {
    bytes b(IMAGE_BLOCKS * BLOCK);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i * 7 + 3 + (i >> 9));
    return b;
}

bytes block_of(const bytes &image, size_t block) {
    bytes b(BLOCK, 0);
    for (size_t i = 0; i < BLOCK && block * BLOCK + i < image.size(); i++) b[i] = image[block * BLOCK + i];
    return b;
}

void put_block(bytes *image, size_t block, const bytes &data) {
    std::copy(data.begin(), data.end(), image->begin() + block * BLOCK);
}

// FNV-1a, as the guest hashes the blocks it reads.
uint32_t fnv1a(const bytes &b) {
    uint32_t h = 2166136261u;
    for (uint8_t c : b) h = (h ^ c) * 16777619u;
    return h;
}

std::string hex8(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// sd_blocks: the blocks each transfer width uses, in the program's order.
struct width_plan {
    const char *name;
    size_t host_block, pattern_block, copy_block;
};
const width_plan PLANS[] = {{"8", 0, 2, 4}, {"32", 1, 3, 5}};
constexpr size_t OUTSIDE_BLOCK = IMAGE_BLOCKS;

// The block sd_blocks writes as block b.
bytes guest_pattern(size_t b) {
    bytes p(BLOCK);
    for (size_t i = 0; i < BLOCK; i++) p[i] = uint8_t(b * 37 + i * 11 + (i >> 8));
    return p;
}

// The image after sd_blocks has run on initial_image().
bytes image_after_blocks() {
    bytes image = initial_image();
    for (const width_plan &p : PLANS) {
        put_block(&image, p.pattern_block, guest_pattern(p.pattern_block));
        put_block(&image, p.copy_block, block_of(image, p.host_block));
    }
    return image;
}

// Driver results as the guest prints them.
constexpr int DRIVER_OK = 0, DRIVER_READ_FAILED = -5, DRIVER_WRITE_FAILED = -6;

// How a card behaved towards sd_blocks.
struct card_behaviour {
    bytes served;            // the image reads see (empty: zeros everywhere)
    int read_result;
    int write_result;
    uint8_t data_response;
};

// What sd_blocks prints against a card that behaves so.
std::string blocks_output(const card_behaviour &card) {
    std::string out = "init 0\n";
    int failures = 0;
    auto read = [&](size_t block) {
        // A failed read leaves the guest's fill bytes in its buffer.
        bytes got = card.read_result == DRIVER_OK ? block_of(card.served, block) : bytes(BLOCK, 0x5A);
        out += "read " + std::to_string(block) + " " + std::to_string(card.read_result) + " " + hex8(fnv1a(got)) + "\n";
        failures += card.read_result != DRIVER_OK;
    };
    auto write = [&](size_t block) {
        out += "write " + std::to_string(block) + " " + std::to_string(card.write_result) + " " +
               hex8(card.data_response) + "\n";
        failures += card.write_result != DRIVER_OK;
    };
    for (const width_plan &p : PLANS) {
        out += std::string("width ") + p.name + "\n";
        read(p.host_block);
        write(p.pattern_block);
        read(p.pattern_block);
        failures += card.read_result != DRIVER_OK;  // the copy's read, not printed
        write(p.copy_block);
        read(OUTSIDE_BLOCK);
    }
    return out + "status " + std::to_string(failures) + "\n";
}

// Runs a guest with the disk at path (empty: without --disk).
process_result run_with_disk(const std::string &guest, const std::string &disk, const process_options &options = {}) {
    std::vector<std::string> args;
    if (!disk.empty()) args = {"--disk", disk};
    return run_guest(guest, args, options);
}

TEST(SdGuest, BlocksAtBothWidthsByDisk) {
    temp_dir dir;
    const struct {
        const char *name;
        std::string disk;  // "image": a fresh copy of initial_image(); "fifo": a named pipe
        card_behaviour card;
        // Reported on the console: the first failed read and the first failed
        // write of a run of failures (reads of block 0, writes of block 2).
        bool read_reported, write_reported;
    } cases[] = {
        {"image file", "image", {image_after_blocks(), DRIVER_OK, DRIVER_OK, 0x05}, false, false},
        {"no disk: zeros read, writes acknowledged and dropped", "", {{}, DRIVER_OK, DRIVER_OK, 0x05}, false, false},
        {"/dev/full: every write refused", "/dev/full", {{}, DRIVER_OK, DRIVER_WRITE_FAILED, 0x0D}, false, true},
        // Nothing is mapped in the emulator's lowest pages: reads and writes there fail.
        {"/proc/self/mem: every read and write fails", "/proc/self/mem",
         {{}, DRIVER_READ_FAILED, DRIVER_WRITE_FAILED, 0x0D}, true, true},
        // Opens for reading and writing, but no block can be sought: the card
        // must not wait on the pipe.
        {"a named pipe: every read and write fails", "fifo", {{}, DRIVER_READ_FAILED, DRIVER_WRITE_FAILED, 0x0D},
         true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string disk = c.disk;
        if (disk == "image") disk = dir.write("disk.img", initial_image());
        if (disk == "fifo") {
            disk = dir.file("fifo");
            ASSERT_EQ(mkfifo(disk.c_str(), 0600), 0);
        }
        process_result r = run_with_disk("sd_blocks", disk, {.timeout_s = 30});
        std::string reports;
        if (c.read_reported) reports += "cannot read block 0 of disk image " + disk + "\n";
        if (c.write_reported) reports += "cannot write block 2 of disk image " + disk + "\n";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, reports);
        EXPECT_EQ(r.out, blocks_output(c.card));
        if (c.disk == "image") EXPECT_TRUE(read_bytes(disk) == image_after_blocks());
    }
}

// The image after sd_durable's block 6 was acknowledged, and nothing else.
void expect_only_block_6_written(const bytes &after) {
    ASSERT_EQ(after.size(), IMAGE_BLOCKS * BLOCK);
    bytes expected_6(BLOCK);
    for (size_t i = 0; i < BLOCK; i++) expected_6[i] = uint8_t(0xC3 ^ i ^ (i >> 8));
    EXPECT_TRUE(block_of(after, 6) == expected_6);
    for (size_t b : {0, 1, 2, 3, 4, 5, 7})
        EXPECT_TRUE(block_of(after, b) == block_of(initial_image(), b)) << "block " << b;
}

TEST(SdGuest, AcknowledgedBlockSurvivesSigkill) {
    temp_dir dir;
    std::string disk = dir.write("disk.img", initial_image());
    // sd_durable writes block 6, prints this once the card has answered 05,
    // and then spins without touching the card.
    process_result r =
        run_with_disk("sd_durable", disk, {.timeout_s = 30, .kill_when_printed = "block 6 accepted\n"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "block 6 accepted\n");
    expect_only_block_6_written(read_bytes(disk));
}

// SIGTERM and SIGHUP stop the run after its slice, with the shutdown that
// closes the card.
TEST(SdGuest, TerminateAndHangupEndTheRunWithTheBlockKept) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        temp_dir dir;
        std::string disk = dir.write("disk.img", initial_image());
        process_result r = run_with_disk(
            "sd_durable", disk, {.timeout_s = 30, .kill_when_printed = "block 6 accepted\n", .kill_signal = signal});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "block 6 accepted\n");
        EXPECT_EQ(r.err.rfind("interrupted at 0000", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        expect_only_block_6_written(read_bytes(disk));
    }
}

// A run holds its disk image locked from start-up to shutdown: a second run
// (here, this test's own card) is refused before it writes anything, and the
// first goes on undisturbed. Snapshots share an image with one another.
TEST(SdGuest, DiskImageInUseIsRefused) {
    temp_dir dir;
    std::string disk = dir.write("disk\nimage", initial_image());
    const std::string in_use = "disk image " + dir.file("disk\\nimage") + " is in use by another process\n";
    const struct {
        bool holder_snapshot;
        std::vector<std::string> args;
        bool refused;
    } cases[] = {
        {false, {}, true},
        {false, {"--snapshot"}, true},
        {true, {}, true},
        {true, {"--snapshot"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.holder_snapshot ? " beside a snapshot" : " beside a writer"));
        ASSERT_TRUE(sd_open(disk.c_str(), c.holder_snapshot));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--disk", disk});
        process_result r = run_guest("sd_blocks", args, {.timeout_s = 30});
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, in_use);
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, blocks_output({image_after_blocks(), DRIVER_OK, DRIVER_OK, 0x05}));
        }
        EXPECT_TRUE(read_bytes(disk) == initial_image());
        sd_close();
    }
    // Released at the end of a run: the next one has the image.
    process_result r = run_with_disk("sd_blocks", disk, {.timeout_s = 30});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_bytes(disk) == image_after_blocks());
}

// Two emulators on one disk image: the second is refused while the first
// runs, and the first's acknowledged block is in the image when it ends.
TEST(SdGuest, SecondRunOnADiskInUseIsRefused) {
    temp_dir dir;
    std::string disk = dir.write("disk.img", initial_image());
    process_result second;
    process_result first = run_with_disk("sd_durable", disk,
                                         {.timeout_s = 30,
                                          .kill_when_printed = "block 6 accepted\n",
                                          .kill_signal = SIGTERM,
                                          .before_kill = [&] { second = run_with_disk("sd_blocks", disk); }});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "disk image " + disk + " is in use by another process\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "block 6 accepted\n");
    EXPECT_EQ(first.err.rfind("interrupted at ", 0), 0u) << first.err;
    expect_only_block_6_written(read_bytes(disk));
}

// With --snapshot the guest reads back what it wrote, and the image stays
// as it was, byte for byte, also when its file is read-only.
TEST(SdGuest, SnapshotKeepsTheImage) {
    temp_dir dir;
    std::string disk = dir.write("disk.img", initial_image());
    ASSERT_EQ(chmod(disk.c_str(), 0444), 0);
    process_result r = run_guest("sd_blocks", {"--snapshot", "--disk", disk}, {.timeout_s = 30});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, blocks_output({image_after_blocks(), DRIVER_OK, DRIVER_OK, 0x05}));
    EXPECT_TRUE(read_bytes(disk) == initial_image());
}

// A socket at path, which no one can open as a file.
bool make_socket(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

TEST(SdGuest, DiskThatCannotBeOpenedForReadingAndWriting) {
    temp_dir dir;
    std::string file = dir.write("file", initial_image());
    std::string socket_path = dir.file("socket");
    ASSERT_TRUE(make_socket(socket_path));
    const std::string disks[] = {
        dir.file("missing.img"),
        dir.path.string(),  // a directory
        socket_path,
        file + "/disk.img",  // a regular file used as a directory
    };
    for (const std::string &disk : disks) {
        SCOPED_TRACE(disk);
        process_result r = run_with_disk("hello", disk, {.timeout_s = 20});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "cannot open disk image " + disk + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(read_bytes(file) == initial_image());
}

}  // namespace

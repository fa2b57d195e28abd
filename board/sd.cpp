// The SD card in SPI mode: a command-frame state machine over the SPI port's
// byte stream, serving 512-byte blocks of the disk image. A written block is
// in the file, flushed and synced, before the card acknowledges it.
#include "sd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board.h"
#include "files.h"
#include "snapshot.h"

static_assert(sizeof(off_t) >= 8, "block offsets of a high-capacity card need 64-bit file offsets");

sd_card sd;

namespace {

// Command indices the card answers specially.
constexpr uint8_t SD_CMD_GO_IDLE_STATE = 0;
constexpr uint8_t SD_CMD_SEND_IF_COND = 8;
constexpr uint8_t SD_CMD_READ_SINGLE_BLOCK = 17;
constexpr uint8_t SD_CMD_WRITE_BLOCK = 24;
constexpr uint8_t SD_CMD_READ_OCR = 58;

// Command frame layout.
constexpr int SD_FRAME_SIZE = 6;               // index byte, 4 argument bytes, CRC
constexpr uint8_t SD_FRAME_START_MASK = 0xC0;  // the top two bits of the first byte...
constexpr uint8_t SD_FRAME_START = 0x40;       // ...are 01 at the start of a frame
constexpr uint8_t SD_CMD_INDEX_MASK = 0x3F;    // command index in the first byte

// Response bytes and tokens.
constexpr int32_t SD_LINE_IDLE = -1;           // nothing to send: the guest reads 0xFF
constexpr uint8_t SD_R1_READY = 0x00;          // R1: no error, initialised
constexpr uint8_t SD_R1_IDLE = 0x01;           // R1: in idle state
constexpr uint8_t SD_TOKEN_START_BLOCK = 0xFE; // start of a data block, both directions
constexpr uint8_t SD_TOKEN_READ_ERROR = 0x01;  // data error token "error": the block could not be read
constexpr uint8_t SD_CRC_FILL = 0xFF;          // sent in place of a block's CRC
constexpr int SD_CRC_BYTES = 2;                // CRC bytes after a data block
constexpr uint8_t SD_DATA_ACCEPTED = 0x05;     // data response: block written
constexpr uint8_t SD_DATA_WRITE_ERROR = 0x0D;  // data response: block not written
constexpr uint32_t SD_OCR = 0xC0FF8000;        // powered up, high capacity, 2.7 to 3.6 V
constexpr uint8_t SD_IF_COND_VOLTAGE = 0x01;   // SEND_IF_COND: 2.7 to 3.6 V accepted

// Response lengths.
constexpr int32_t SD_R7_SIZE = 5;              // R1 + 4 bytes (SEND_IF_COND)
constexpr int32_t SD_R3_SIZE = 5;              // R1 + OCR (READ_OCR)
constexpr int32_t SD_READ_SIZE = 2 + SD_BLOCK_SIZE + SD_CRC_BYTES;  // R1, token, block, CRC
constexpr int32_t SD_READ_ERROR_SIZE = 2;      // R1, error token

// SPI control register bits.
constexpr uint32_t SD_SPI_CHIP_SELECTS = 3;    // the card is selected while either is set
constexpr uint32_t SD_SPI_WIDE = 4;            // a data write is a 32-bit transfer

// Writes may lengthen the image up to 2 GiB; blocks inside a larger image
// stay writable.
constexpr off_t SD_GROWTH_LIMIT = off_t(1) << 31;

std::string sd_path;     // the open image's name, for reports
snapshot_overlay sd_overlay;  // with --snapshot: the blocks written during the run
bool sd_read_failing;    // the last block read failed
bool sd_write_failing;   // the last block write failed

off_t sd_block_offset(uint32_t block) { return static_cast<off_t>(block) * SD_BLOCK_SIZE; }

uint32_t sd_frame_argument() {
    return uint32_t(sd.cmd_frame[1]) << 24 | uint32_t(sd.cmd_frame[2]) << 16 | uint32_t(sd.cmd_frame[3]) << 8 |
           sd.cmd_frame[4];
}

// Reads block n into out: zeros past the end of the image or without one.
// False when the image could not be read there.
bool sd_read_block(uint32_t block, uint8_t *out) {
    memset(out, 0, SD_BLOCK_SIZE);
    if (!sd.disk) return true;
    FILE *from = snapshot_source(sd_overlay, block, sd.disk);
    clearerr(from);
    if (fseeko(from, sd_block_offset(block), SEEK_SET) != 0) return false;
    fread(out, 1, SD_BLOCK_SIZE, from);
    return !ferror(from);
}

// Waits until the file's data is on the storage device. Special files without
// synchronisation (EINVAL, EROFS) have nothing further to make durable.
bool sd_sync(int fd) {
    while (fdatasync(fd) != 0) {
        if (errno == EINTR) continue;
        return errno == EINVAL || errno == EROFS;
    }
    return true;
}

// Only the image is synchronised: the overlay of a snapshot ends with the run.
bool sd_put_block(FILE *to, uint32_t block, const uint8_t *in) {
    clearerr(to);
    if (fseeko(to, sd_block_offset(block), SEEK_SET) != 0) return false;
    if (fwrite(in, 1, SD_BLOCK_SIZE, to) != size_t(SD_BLOCK_SIZE)) return false;
    if (fflush(to) != 0) return false;
    return to != sd.disk || sd_sync(fileno(to));
}

// The image's length: a regular file's size, a block device's capacity.
off_t sd_image_size() {
    int fd = fileno(sd.disk);
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    uint64_t capacity = 0;
    if (S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, &capacity) == 0) return off_t(capacity);
    return st.st_size;
}

bool sd_write_allowed(uint32_t block) {
    off_t end = sd_block_offset(block) + SD_BLOCK_SIZE;
    return end <= SD_GROWTH_LIMIT || end <= sd_image_size();
}

// Writes block n of the image (of the overlay, with --snapshot) and makes it
// durable; without an image the block is dropped. False when the block may
// not be in the file. A failed write that lengthened the file (a full file
// system or a file-size limit cutting it short) is cut back off, so that no
// partial block is left beyond the old end.
bool sd_write_block(uint32_t block, const uint8_t *in) {
    if (!sd.disk) return true;
    if (!sd_write_allowed(block)) return false;
    FILE *to = sd_overlay.file ? sd_overlay.file : sd.disk;
    int fd = fileno(to);
    struct stat before, after;
    bool sized = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    if (sd_put_block(to, block, in)) {
        if (sd_overlay.file) sd_overlay.blocks.insert(block);
        return true;
    }
    if (sized && fstat(fd, &after) == 0 && after.st_size > before.st_size) (void)ftruncate(fd, before.st_size);
    return false;
}

// The first failure after a success is reported on standard error, once,
// so that a guest retrying a failing block does not flood the console.
void sd_report(bool ok, bool *failing, const char *what, uint32_t block) {
    if (!ok && !*failing)
        fprintf(stderr, "cannot %s block %u of disk image %s\n", what, block, files_shown(sd_path.c_str()).c_str());
    *failing = !ok;
}

void sd_prepare_read(uint32_t block) {
    sd.resp[0] = SD_R1_READY;
    bool ok = sd_read_block(block, sd.resp + 2);
    sd_report(ok, &sd_read_failing, "read", block);
    if (!ok) {
        sd.resp[1] = SD_TOKEN_READ_ERROR;
        sd.resp_len = SD_READ_ERROR_SIZE;
        return;
    }
    sd.resp[1] = SD_TOKEN_START_BLOCK;
    sd.resp[2 + SD_BLOCK_SIZE] = SD_CRC_FILL;
    sd.resp[3 + SD_BLOCK_SIZE] = SD_CRC_FILL;
    sd.resp_len = SD_READ_SIZE;
}

void sd_prepare_response(uint8_t index) {
    uint32_t arg = sd_frame_argument();
    switch (index) {
    case SD_CMD_GO_IDLE_STATE:
        sd.resp[0] = SD_R1_IDLE;
        sd.resp_len = 1;
        break;
    case SD_CMD_SEND_IF_COND:
        sd.resp[0] = SD_R1_IDLE;
        sd.resp[1] = 0;
        sd.resp[2] = 0;
        sd.resp[3] = SD_IF_COND_VOLTAGE;
        sd.resp[4] = uint8_t(arg);  // check pattern
        sd.resp_len = SD_R7_SIZE;
        break;
    case SD_CMD_READ_SINGLE_BLOCK:
        sd_prepare_read(arg);
        break;
    case SD_CMD_WRITE_BLOCK:
        sd.write_block = arg;
        sd.resp[0] = SD_R1_READY;
        sd.resp_len = 1;
        break;
    case SD_CMD_READ_OCR:
        sd.resp[0] = SD_R1_READY;
        for (int i = 0; i < 4; i++) sd.resp[1 + i] = uint8_t(SD_OCR >> (24 - 8 * i));
        sd.resp_len = SD_R3_SIZE;
        break;
    default:
        sd.resp[0] = SD_R1_READY;
        sd.resp_len = 1;
        break;
    }
}

void sd_receive_command_byte(uint8_t byte) {
    sd.cmd_frame[sd.cmd_len++] = byte;
    if (sd.cmd_len < SD_FRAME_SIZE) return;
    sd.cmd_len = 0;
    sd.resp_len = 0;
    sd.resp_pos = 0;
    sd_prepare_response(sd.cmd_frame[0] & SD_CMD_INDEX_MASK);
    sd.state = SD_RESPONSE;
}

int32_t sd_send_response_byte() {
    int32_t result = SD_LINE_IDLE;
    if (sd.resp_pos < sd.resp_len) result = sd.resp[sd.resp_pos++];
    if (sd.resp_pos < sd.resp_len) return result;
    sd.resp_len = 0;
    sd.resp_pos = 0;
    sd.state = (sd.cmd_frame[0] & SD_CMD_INDEX_MASK) == SD_CMD_WRITE_BLOCK ? SD_WAIT_TOKEN : SD_IDLE;
    return result;
}

// The block goes to the image as soon as its last byte arrives; its data
// response waits in resp[0] until the CRC bytes have passed.
void sd_receive_data_byte(uint8_t byte) {
    sd.data[sd.data_count++] = byte;
    if (sd.data_count < SD_BLOCK_SIZE) return;
    bool ok = sd_write_block(sd.write_block, sd.data);
    sd_report(ok, &sd_write_failing, "write", sd.write_block);
    sd.resp[0] = ok ? SD_DATA_ACCEPTED : SD_DATA_WRITE_ERROR;
    sd.data_count = 0;
    sd.state = SD_CRC;
}

void sd_receive_crc_byte() {
    if (++sd.data_count < SD_CRC_BYTES) return;
    sd.resp_pos = 0;
    sd.resp_len = 1;
    sd.data_count = 0;
    sd.cmd_frame[0] = 0;  // the data response then ends in SD_IDLE
    sd.state = SD_RESPONSE;
}

// Opens an existing image for reading and writing, without truncating it,
// or for reading alone with snapshot; never waits (a named pipe opened for
// both never blocks, one opened for reading is opened without waiting, and
// then fails every block, having none to seek to). Null after printing why
// not.
FILE *sd_open_image(const char *path, bool snapshot) {
    int fd = open(path, (snapshot ? O_RDONLY | O_NONBLOCK : O_RDWR) | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    FILE *disk = nullptr;
    if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
        disk = fdopen(fd, snapshot ? "rb" : "r+b");
    if (disk) return disk;
    if (fd >= 0) close(fd);
    fprintf(stderr, "cannot open disk image %s\n", files_shown(path).c_str());
    return nullptr;
}

// Another run (or any program holding a lock on it) has the image: a run
// that writes excludes every other, snapshots share it among themselves.
// Only files and block devices hold data to guard; a character device or a
// pipe is shared by every program that names it.
bool sd_lock_image(FILE *disk, bool snapshot, const char *path) {
    struct stat st;
    if (fstat(fileno(disk), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return true;
    if (files_lock(fileno(disk), !snapshot)) return true;
    fprintf(stderr, "disk image %s is in use by another process\n", files_shown(path).c_str());
    return false;
}

bool sd_open_overlay(bool snapshot, const char *path) {
    if (!snapshot || snapshot_open(&sd_overlay)) return true;
    fprintf(stderr, "cannot create the snapshot of disk image %s\n", files_shown(path).c_str());
    return false;
}

}  // namespace

void sd_close() {
    if (sd.disk) fclose(sd.disk);
    snapshot_close(&sd_overlay);
    sd = sd_card{};
    sd_path.clear();
    sd_read_failing = sd_write_failing = false;
}

bool sd_open(const char *path, bool snapshot) {
    sd_close();
    if (!path) return true;
    FILE *disk = sd_open_image(path, snapshot);
    if (!disk) return false;
    if (!sd_lock_image(disk, snapshot, path) || !sd_open_overlay(snapshot, path)) {
        fclose(disk);
        return false;
    }
    // Unbuffered: a block either reaches the file at once or is reported as
    // failed, and no stale bytes of a failed write linger in a buffer.
    setvbuf(disk, nullptr, _IONBF, 0);
    sd.disk = disk;
    sd_path = path;
    return true;
}

void sd_select(bool active) {
    if (!active && sd.state == SD_COMMAND) sd.cmd_len = 0;
    sd.selected = active;
}

int32_t sd_transfer(uint8_t byte) {
    if (!sd.selected) return SD_LINE_IDLE;
    switch (sd.state) {
    case SD_IDLE:
        if ((byte & SD_FRAME_START_MASK) == SD_FRAME_START) {
            sd.cmd_frame[0] = byte;
            sd.cmd_len = 1;
            sd.state = SD_COMMAND;
        }
        break;
    case SD_COMMAND:
        sd_receive_command_byte(byte);
        break;
    case SD_RESPONSE:
        return sd_send_response_byte();
    case SD_WAIT_TOKEN:
        if (byte == SD_TOKEN_START_BLOCK) {
            sd.data_count = 0;
            sd.state = SD_DATA;
        }
        break;
    case SD_DATA:
        sd_receive_data_byte(byte);
        break;
    case SD_CRC:
        sd_receive_crc_byte();
        break;
    }
    return SD_LINE_IDLE;
}

void sd_spi_write_data(uint32_t value) {
    if (!(board.spi_control & SD_SPI_WIDE)) {
        board.spi_rx = uint8_t(sd_transfer(uint8_t(value)));
        return;
    }
    uint32_t received = 0;
    for (int i = 0; i < 4; i++) received |= uint32_t(uint8_t(sd_transfer(uint8_t(value >> 8 * i)))) << 8 * i;
    board.spi_rx = received;
}

void sd_spi_write_control(uint32_t value) {
    board.spi_control = value;
    sd_select((value & SD_SPI_CHIP_SELECTS) != 0);
}

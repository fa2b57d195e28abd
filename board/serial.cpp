// The guest's serial output: standard output, or the file --serial names.
#include <cstdio>
#include <cstring>

#include "board.h"
#include "files.h"

namespace {

FILE *serial_file = nullptr;  // null: standard output
// The caller's pointer, not a copy: the string must stay valid until board_serial_close, which
// names it when it reports a failure.
const char *serial_path = nullptr;

void serial_refuse(const char *path) {
    std::fprintf(stderr, "--serial %s: cannot write the file\n", files_shown(path).c_str());
}

}  // namespace

bool board_serial_open(const char *path) {
    if (std::strcmp(path, "-") == 0) return true;
    serial_file = std::fopen(path, "w");
    if (!serial_file) serial_refuse(path);
    serial_path = path;
    return serial_file != nullptr;
}

void board_serial_write(const void *bytes, size_t length) {
    FILE *to = serial_file ? serial_file : stdout;
    std::fwrite(bytes, 1, length, to);
    // A failed write or flush is not reported here; for a file it leaves the stream's error flag
    // set until board_serial_close.
    std::fflush(to);
}

bool board_serial_close() {
    if (!serial_file) return true;
    // Taken before fclose, which ends the stream's life; a close can succeed although an earlier
    // write failed.
    const bool failed = std::ferror(serial_file) != 0;
    const bool ok = std::fclose(serial_file) == 0 && !failed;
    serial_file = nullptr;
    if (!ok) serial_refuse(serial_path);
    return ok;
}

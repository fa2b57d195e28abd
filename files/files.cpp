/*
 * Opens, finishes and locks host files and makes their names printable. Both ways of getting an
 * output stream end in one helper, which records the file's device and inode next to its path.
 * Closing compares that record with what the path names now before it removes a failed file.
 * Errors come back as return values.
 */
#include "files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::string files_shown(const char *text) {
    std::string shown;
    for (const char *p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\n': shown += "\\n"; break;
        case '\t': shown += "\\t"; break;
        case '\r': shown += "\\r"; break;
        case '\\': shown += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Room for a backslash, x, two digits and the terminator: byte 0x1B becomes \x1B.
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02X", c);
                shown += escape;
            } else {
                shown += char(c);
            }
        }
    }
    return shown;
}

int files_create_unique(const std::string &prefix, std::string *path) {
    std::string name = prefix + "XXXXXX";
    // mkostemp opens with O_CREAT | O_EXCL, which fails at an existing name
    // of any kind, a symbolic link included, instead of following it.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) *path = name;
    return fd;
}

namespace {

// Owns fd from here on: on failure it is closed, and a file this run created is removed again.
FILE *files_take_output(int fd, const char *path, bool created, files_output *output) {
    struct stat st = {};
    FILE *f = fstat(fd, &st) == 0 ? fdopen(fd, "wb") : nullptr;
    *output = {path, created, st.st_dev, st.st_ino};
    if (!f) {
        close(fd);
        files_close_output(nullptr, *output, false);
    }
    return f;
}

}  // namespace

FILE *files_open_output(const char *path, files_output *output) {
    // O_EXCL tells a file this run makes from one that stood there before.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return files_take_output(fd, path, true, output);
    if (errno != EEXIST) return nullptr;
    // Without O_CREAT, a file that vanished since the first open makes this one fail. O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    // Only regular files are emptied, since ftruncate fails on a FIFO or terminal.
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    return files_take_output(fd, path, false, output);
}

FILE *files_adopt_output(int fd, const char *path, files_output *output) {
    return files_take_output(fd, path, true, output);
}

bool files_close_output(FILE *f, const files_output &output, bool written) {
    bool ok = written;
    if (f) {
        // ferror also catches an earlier failed write that this flush would not report.
        if (std::fflush(f) != 0 || std::ferror(f)) ok = false;
        if (std::fclose(f) != 0) ok = false;
    }
    struct stat st;
    // lstat does not follow a symbolic link now at path, so a link never matches through its
    // target.
    if (!ok && output.created && lstat(output.path.c_str(), &st) == 0 && st.st_dev == output.device &&
        st.st_ino == output.inode)
        unlink(output.path.c_str());
    return ok;
}

std::string files_temp_folder() {
    const char *folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

bool files_lock(int fd, bool exclusive) {
    struct flock lock = {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file, however long it grows
    // The lock belongs to the open file description, so two separate opens conflict even within
    // one process. F_OFD_SETLK returns at once instead of waiting.
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    return errno != EAGAIN && errno != EACCES;
}

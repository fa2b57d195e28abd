// Host files as the emulator handles them: names shown in messages, new
// files that never take over what already stands at a name, and locks that
// keep two runs off one disk image.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// text as a message shows it: control characters and backslashes escaped
// (\n, \t, \r, \\, other control characters as \xNN), so that a message
// naming any path stays one line; everything else, UTF-8 too, as it is.
std::string files_shown(const char *text);

// Creates a new file, readable and writable by its owner only, named prefix
// followed by six random characters. It is made exclusively: whatever stands
// at a name already (a file, a link, a FIFO) is never followed or opened.
// Returns its descriptor (closed on exec) and sets *path; -1 when no file can
// be made there.
int files_create_unique(const std::string &prefix, std::string *path);

// Which file an output was opened on, so that a failed write removes only a
// file that this run created.
struct files_output {
    std::string path;
    bool created = false;  // the name was free and this run made the file
    dev_t device = 0;
    ino_t inode = 0;
};

// Opens path to write a picture, a trace or a profile into. Where nothing
// stands at the name a new file is made (0666 less the umask); an existing
// regular file is emptied and written again; anything else that stands
// there (a device, a FIFO, a terminal, /dev/stdout) is written into as it
// is. nullptr when it cannot be opened.
FILE *files_open_output(const char *path, files_output *output);
// The same for a descriptor of a file that the caller has just made at path
// with O_EXCL.
FILE *files_adopt_output(int fd, const char *path, files_output *output);
// Flushes and closes f; false when that fails or written is false (the
// caller's own writing failed). A failed file that this run created is then
// removed, if path still names it; nothing else is ever removed.
bool files_close_output(FILE *f, const files_output &output, bool written);

// The folder for private temporary files: $TMPDIR, or /tmp.
std::string files_temp_folder();

// Locks the whole open file against other open files (of any process):
// exclusively, or shared with other shared locks. False when a conflicting
// lock is held; a file system without locks lets it pass.
bool files_lock(int fd, bool exclusive);

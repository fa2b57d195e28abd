// Host files as the emulator handles them: names shown in messages, new
// files that never take over what already stands at a name, and locks that
// keep two runs off one disk image.
#pragma once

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

// The folder for private temporary files: $TMPDIR, or /tmp.
std::string files_temp_folder();

// Locks the whole open file against other open files (of any process):
// exclusively, or shared with other shared locks. False when a conflicting
// lock is held; a file system without locks lets it pass.
bool files_lock(int fd, bool exclusive);

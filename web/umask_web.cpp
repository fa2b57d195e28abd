// emscripten's C library starts with a umask of 0777, which makes every
// file the program creates (start-up's ELF wrapper) unreadable in the
// page's file system: the process starts with the usual 022 instead.
#include <sys/stat.h>

namespace {

[[maybe_unused]] const mode_t umask_before_start = umask(022);

}  // namespace

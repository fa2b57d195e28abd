// The ELF reader on arbitrary files, loading into 1 MiB of guest memory, and
// the path clean-up on arbitrary text, compared with a clean-up written
// another way: a stack of path elements.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf.h"
#include "memory.h"

namespace {

int file_fd = -1;
std::string file_path;  // names the in-memory file through /proc
memory *guest;

void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Splits the path at slashes and keeps the surviving elements on a stack, which is joined at the
// end. "a/../../b/./c" pushes a, pops it, keeps the second "..", drops "." and gives "../b/c". In
// a rooted path a ".." with nothing left to pop vanishes, so "/../a" gives "/a".
std::string reference_clean(const std::string &path) {
    std::string p = path.substr(0, CLEAN_PATH_MAX);
    bool rooted = !p.empty() && p[0] == '/';
    std::vector<std::string> elements;
    size_t i = 0;
    // An index equal to the length is still valid for substr and yields an empty element, as for
    // an empty path or after a trailing slash. The step past the end then stops the loop.
    while (i <= p.size()) {
        size_t end = p.find('/', i);
        if (end == std::string::npos) end = p.size();
        std::string e = p.substr(i, end - i);
        i = end + 1;
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            // A ".." kept on the stack must not be popped by the next one, so "../.." stays as it
            // is.
            if (!elements.empty() && elements.back() != "..")
                elements.pop_back();
            else if (!rooted)
                elements.push_back(e);
            continue;
        }
        elements.push_back(e);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < elements.size(); k++) out += (k ? "/" : "") + elements[k];
    return out.empty() ? "." : out;
}

// The input has no terminating zero, so the text ends at its first zero byte or at size, whichever
// comes first.
void check_clean_path(const uint8_t *data, size_t size) {
    std::string path(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    char *cleaned = clean_path(path.c_str());
    if (!cleaned) fail("clean_path returned null");
    std::string expected = reference_clean(path);
    if (expected != cleaned) {
        std::fprintf(stderr, "clean_path(\"%s\") gave \"%s\", expected \"%s\"\n", path.c_str(), cleaned,
                     expected.c_str());
        std::abort();
    }
    std::free(cleaned);
}

// Rewrites the one in-memory file for each input. Truncating first keeps the tail of a longer
// earlier input out of it. An accepted file must be held byte for byte, and a refused one must
// leave the header, size and data empty.
void check_elf(const uint8_t *data, size_t size) {
    if (ftruncate(file_fd, 0) != 0 || pwrite(file_fd, data, size, 0) != ssize_t(size)) fail("cannot write the file");
    elf *e = elf_create();
    if (elf_open(e, file_path.c_str())) {
        if (!e->hdr || e->size != int32_t(size) || std::memcmp(e->raw_data, data, size) != 0)
            fail("an accepted file is not held whole");
        elf_load(e, guest);
    } else if (e->hdr || e->size != 0 || e->raw_data) {
        fail("a refused file left the reader holding something");
    }
    elf_destroy(e);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    file_fd = memfd_create("fuzz-elf", 0);
    if (file_fd < 0) fail("cannot create the in-memory file");
    // elf_open takes a path, which a memfd lacks in the file system. This one works only while
    // file_fd stays open, so it is never closed.
    file_path = "/proc/self/fd/" + std::to_string(file_fd);
    guest = memory_create(0x100000);
    if (!guest) fail("cannot create guest memory");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check_elf(data, size);
    check_clean_path(data, size);
    return 0;
}

// Host file helpers: names as messages show them, new files that never take
// over an existing name, outputs that remove only what they made, and locks
// between open files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "test_files.h"

namespace fs = std::filesystem;

// Newline, tab and carriage return become letter escapes, other control bytes \x with two
// uppercase hex digits. The backslash is doubled so that a name holding a real backslash and n
// reads differently from one holding a newline. Bytes from 0x80 up pass unchanged, valid UTF-8 or
// not.
TEST(Files, ShownNamesKeepOneLine) {
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"plain/path.img", "plain/path.img"},
        {"", ""},
        {"two\nlines", "two\\nlines"},
        {"tab\there\rcr", "tab\\there\\rcr"},
        {"bell\x07 esc\x1b[2J del\x7f", "bell\\x07 esc\\x1B[2J del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"dir \xC3\xBC/caf\xC3\xA9 \xE2\x82\xAC.img", "dir \xC3\xBC/caf\xC3\xA9 \xE2\x82\xAC.img"},  // UTF-8 as it is
        {"high \xFF\x80 bytes", "high \xFF\x80 bytes"},
    };
    for (const auto &c : cases) EXPECT_EQ(files_shown(c.text), c.shown) << c.shown;
}

TEST(Files, UniqueFileNeverTakesOverAnExistingName) {
    temp_dir dir;
    std::string prefix = dir.file("w.");
    std::string first, second;
    int a = files_create_unique(prefix, &first);
    int b = files_create_unique(prefix, &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(prefix, 0), 0u);
    // Six characters are appended to the prefix, so the folder part of the prefix decides where
    // the file lands.
    EXPECT_EQ(first.size(), prefix.size() + 6);
    EXPECT_TRUE(fcntl(a, F_GETFD) & FD_CLOEXEC);
    struct stat st;
    ASSERT_EQ(fstat(a, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(a);
    close(b);
    std::string unused;
    // A missing folder is not created: the call fails with -1.
    EXPECT_EQ(files_create_unique(dir.file("missing/w."), &unused), -1);
}

// A failed output removes only a regular file that it made itself, and only
// while the name still holds that file.
TEST(Files, FailedOutputRemovesOnlyTheFileItMade) {
    temp_dir dir;
    const std::string made = dir.file("made"), old = dir.file("old"), moved = dir.file("moved");
    dir.write("old", std::vector<uint8_t>(10, 1));
    const struct {
        std::string path;
        bool exists_after;
    } cases[] = {{made, false}, {old, true}, {"/dev/null", true}};
    for (const auto &c : cases) {
        files_output output;
        FILE *f = files_open_output(c.path.c_str(), &output);
        ASSERT_NE(f, nullptr) << c.path;
        EXPECT_EQ(output.created, c.path == made) << c.path;
        EXPECT_FALSE(files_close_output(f, output, false)) << c.path;
        EXPECT_EQ(fs::exists(c.path), c.exists_after) << c.path;
    }
    EXPECT_EQ(fs::file_size(old), 0u) << "an existing file is written again from its start";
    // Another file put at the name meanwhile stays.
    files_output output;
    FILE *f = files_open_output(made.c_str(), &output);
    ASSERT_NE(f, nullptr);
    fs::rename(made, moved);
    dir.write("made", std::vector<uint8_t>(3, 2));
    EXPECT_FALSE(files_close_output(f, output, false));
    EXPECT_EQ(fs::file_size(made), 3u);
    EXPECT_TRUE(fs::exists(moved));
    // A written output stays, and a missing folder or a directory is no output.
    f = files_open_output(made.c_str(), &output);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(files_close_output(f, output, true));
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(files_open_output(dir.file("missing/x").c_str(), &output), nullptr);
    EXPECT_EQ(files_open_output(dir.path.c_str(), &output), nullptr);
}

TEST(Files, TemporaryFolderIsTmpdirOrTmp) {
    const char *saved = getenv("TMPDIR");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    std::string kept = saved ? saved : "";
    setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(files_temp_folder(), "/some/where");
    // An empty value counts as unset.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(files_temp_folder(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(files_temp_folder(), "/tmp");
    // If the variable was unset at the start, the unsetenv above has already restored that.
    if (saved) setenv("TMPDIR", kept.c_str(), 1);
}

// Locks belong to open files, so two opens in this one process conflict as
// two processes would.
TEST(Files, LocksExcludeWritersAndShareReaders) {
    temp_dir dir;
    std::string path = dir.write("disk.img", {1, 2, 3});
    auto open_rw = [&] { return open(path.c_str(), O_RDWR | O_CLOEXEC); };
    int writer = open_rw(), other = open_rw();
    ASSERT_TRUE(files_lock(writer, true));
    // True asks for an exclusive lock, false for a shared one. A refusal must return at once:
    // waiting would hang this single thread.
    EXPECT_FALSE(files_lock(other, true));
    EXPECT_FALSE(files_lock(other, false));
    // Closing the only descriptor of this open file drops its lock.
    close(writer);
    EXPECT_TRUE(files_lock(other, false));
    int reader = open_rw(), late_writer = open_rw();
    EXPECT_TRUE(files_lock(reader, false));
    // Two shared locks are now held, by other and reader, and either is enough to refuse a writer.
    EXPECT_FALSE(files_lock(late_writer, true));
    for (int fd : {other, reader, late_writer}) close(fd);
}

// Bad input on the command line and in files: each case ends with one line
// on standard error and its exit status, never hangs or crashes, and leaves
// no file written but those a successful run writes. Every case runs in a
// fresh directory whose files are compared before and after the run.
//
// The tests run as root, whom permission bits do not stop: unreadable files
// are tried as an ordinary user (setpriv), read-only and full file systems
// are real ones mounted in a private mount namespace (unshare), and a file
// cut short by a file-size limit comes from prlimit. Cases whose tool or
// privilege is missing are skipped, and said so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// The bytes are the little-endian word 00100073, the ebreak instruction that the --trace row
// expects to see. An image holding nothing else stops at its own load address, so the address in
// the message tells where it was loaded.
const bytes EBREAK = {0x73, 0, 0x10, 0};
// Bytes in a disk block. The small disks have 8 blocks, so of the two blocks the guest writes,
// block 1 lies inside the image and block 200 past its end.
constexpr size_t BLOCK = 512;
// The cast comes before the shift because 16 << 30 does not fit in an int. The value, 17179869184,
// also appears in the expected messages, so file and text cannot drift apart.
constexpr uint64_t HUGE_IMAGE = uint64_t(16) << 30;  // sparse: larger than any guest memory
// The user and group id launcher() hands to setpriv. The probe in unavailable() spells out the
// same number, so the two must change together.
constexpr int NOBODY = 65534;

// Where a case runs.
enum where_kind {
    PLAIN,           // as the test itself
    ORDINARY_USER,   // as nobody
    READ_ONLY_FS,    // mnt/ is a read-only file system
    // With 4 KiB pages the stage files take 40 of the 48 KiB (32 for half.bin, 4 each for img and
    // disk.img), which leaves too little for a wrapper around the 32 KiB half.bin.
    FULL_FS,         // mnt/ is a 48 KiB file system, filled further by the case's setup
    FILE_SIZE_LIMIT, // files may not grow beyond the case's limit
};

// One row of the table: a command line and all that can be observed of its run. The rows are
// initialized by position, so a new field belongs at the end, with a default, or every row has to
// change.
struct bad_input {
    const char *what;
    where_kind where;
    std::vector<std::string> args;  // after --noscreen, relative to the case's directory
    // Compared as a whole, so an extra line fails the case just as a missing one does; empty means
    // nothing may be printed.
    std::string err;                // all of standard error
    int status;
    std::string out = "";              // all of standard output, unless log_line is set
    // Searched for as a part of standard output; when it is set, out is not compared at all.
    const char *log_line = nullptr;    // a log line standard output must hold instead
    // Each of these must exist after the run, at whatever size it then has. Files made inside mnt/
    // do not belong here, since the mounted file system is compared separately.
    std::vector<std::string> written = {};  // the only files the run may add or change
    // READ_ONLY_FS rows run it as well, after the remount: one exports TMPDIR=mnt, so that the
    // temporary folder cannot be written either.
    std::string setup = "";         // FULL_FS: shell run in the mount first; FILE_SIZE_LIMIT: the limit
    // Relative to the case's directory, but for the mounted kinds relative to the copy in after/:
    // the argument mnt/disk.img is checked as disk.img.
    const char *disk = nullptr;     // a disk image whose bytes are checked after the run
    // When false, the image must still be all zeros, as lay_out() made it.
    bool disk_written = false;      // sd_past_end's block 1 reached it
};

// What the guest prints when block 1 is written and block 200 fails. The rows using it also expect
// the emulator's own message about block 200.
const std::string PAST_END_WRITTEN = "write 1 0 00000005\nwrite 200 -6 0000000D\nstatus 0\n";
// Both writes succeed as the guest sees it. The --snapshot rows pair this text with an unchanged
// disk image, which shows that the writes never reached the file.
const std::string PAST_END_SNAPSHOT = "write 1 0 00000005\nwrite 200 0 00000005\nstatus 0\n";

// The whole table, built anew on each call. Every file a row names has to come from lay_out(), or
// be absent on purpose as "missing" is. To reach written, a row must also give out and log_line,
// hence the many "" and nullptr. In the names, a \x escape takes in all hex digits after it, so a
// letter from a to f right behind \xBC would need a split literal.
std::vector<bad_input> cases() {
    // The message of an ebreak image at the default load address, 1000. Rows with --base spell out
    // their own address instead, such as 00002000 for " 2000".
    const std::string stop = "unexpected breakpoint at 00001000, ra 00000000\n";
    return {
        {"missing image", PLAIN, {"missing"}, "cannot open missing\n", 1},
        {"empty image path", PLAIN, {""}, "cannot open \n", 1},
        {"empty disk path", PLAIN, {"--disk", "", "img"}, "cannot open disk image \n", 1},
        {"empty image: nothing to run", PLAIN, {"empty"}, "", 0, "",
         "FATAL core/translate/emulate.cpp", {"empty.elf"}},
        {"directory", PLAIN, {"folder"}, "cannot read folder\n", 1},
        {"FIFO: refused without waiting for a writer", PLAIN, {"fifo"}, "cannot read fifo\n", 1},
        {"character device", PLAIN, {"/dev/zero"}, "cannot read /dev/zero\n", 1},
        {"image larger than memory", PLAIN, {"huge"},
         "image huge of " + std::to_string(HUGE_IMAGE) + " bytes does not fit in memory at 1000\n", 1},
        {"link to an image: the wrapper goes beside the link", PLAIN, {"link"}, stop, 0, "", nullptr, {"link.elf"}},
        {"dangling link", PLAIN, {"dangling"}, "cannot open dangling\n", 1},
        {"link to a directory", PLAIN, {"dirlink"}, "cannot read dirlink\n", 1},
        {"--base empty", PLAIN, {"--base", "", "img"}, "unexpected breakpoint at 00000000, ra 00000000\n", 0, "",
         nullptr, {"img.elf"}},
        {"--base 0x without digits", PLAIN, {"--base", "0x", "img"},
         "unexpected breakpoint at 00000000, ra 00000000\n", 0, "", nullptr, {"img.elf"}},
        {"--base non-ASCII", PLAIN, {"--base", "\xC3\xBC", "img"}, "unexpected breakpoint at 00000000, ra 00000000\n",
         0, "", nullptr, {"img.elf"}},
        {"--base with leading blanks", PLAIN, {"--base", " 2000", "img"},
         "unexpected breakpoint at 00002000, ra 00000000\n", 0, "", nullptr, {"img.elf"}},
        {"--base stopping at a non-hex digit", PLAIN, {"--base", "1g", "img"},
         "load address 1 is not a multiple of 4\n", 1},
        {"--base negative", PLAIN, {"--base", "-4", "img"}, "load address -4 does not fit in 32 bits\n", 1},
        {"missing disk: refused before the wrapper is written", PLAIN, {"--disk", "missing.img", "img"},
         "cannot open disk image missing.img\n", 1},
        {"disk is a directory", PLAIN, {"--disk", "folder", "img"}, "cannot open disk image folder\n", 1},
        {"image path with spaces and non-ASCII", PLAIN, {"dir \xC3\xBC/my img \xC3\xBC.bin"}, stop, 0, "", nullptr,
         {"dir \xC3\xBC/my img \xC3\xBC.bin.elf"}},
        {"disk path with spaces and non-ASCII", PLAIN, {"--disk", "disk \xC3\xBC.img", "past.bin"},
         "", 0, "write 1 0 00000005\nwrite 200 0 00000005\nstatus 0\n", nullptr, {"past.bin.elf", "disk \xC3\xBC.img"}},
        {"missing image, path with spaces and non-ASCII", PLAIN, {"dir \xC3\xBC/no such \xC3\xA9.bin"},
         "cannot open dir \xC3\xBC/no such \xC3\xA9.bin\n", 1},
        {"missing disk, path with spaces and non-ASCII", PLAIN, {"--disk", "dir \xC3\xBC/no disk.img", "img"},
         "cannot open disk image dir \xC3\xBC/no disk.img\n", 1},
        {"missing image, control characters in the path: shown escaped on one line", PLAIN,
         {"no\nsuch\t\x1B[1m\\img"}, "cannot open no\\nsuch\\t\\x1B[1m\\\\img\n", 1},
        {"missing disk, a newline in the path", PLAIN, {"--disk", "no\ndisk.img", "img"},
         "cannot open disk image no\\ndisk.img\n", 1},
        {"image not fitting, a newline in the path", PLAIN, {"huge\nlink"},
         "image huge\\nlink of " + std::to_string(HUGE_IMAGE) + " bytes does not fit in memory at 1000\n", 1},
        {"--base with a newline", PLAIN, {"--base", "-4\n", "img"}, "load address -4\\n does not fit in 32 bits\n", 1},
        {"disk path with a newline: a failed block write reported on one line", PLAIN,
         {"--disk", "full\ndisk", "past.bin"}, "cannot write block 1 of disk image full\\ndisk\n", 0,
         "write 1 -6 0000000D\nwrite 200 -6 0000000D\nstatus 0\n", nullptr, {"past.bin.elf"}},

        {"--trace into a missing folder", PLAIN, {"--trace", "nofolder/trace.txt", "img"},
         "cannot write trace file nofolder/trace.txt\n", 1},
        {"--trace to a directory", PLAIN, {"--trace", "folder", "img"}, "cannot write trace file folder\n", 1},
        {"--profile into a missing folder", PLAIN, {"--profile", "nofolder/profile.txt", "img"},
         "cannot write profile nofolder/profile.txt\n", 1},
        {"--record into a missing folder", PLAIN, {"--record", "nofolder/rec.txt", "img"},
         "--record: cannot write nofolder/rec.txt\n", 1},
        {"--record to a directory", PLAIN, {"--record", "folder", "img"}, "--record: cannot write folder\n", 1},
        {"--record with a newline in its name", PLAIN, {"--record", "no\nfolder/r", "img"},
         "--record: cannot write no\\nfolder/r\n", 1},
        {"--record into a device that takes nothing: status 1 at the end, the node left alone", PLAIN,
         {"--record", "full", "img"}, stop + "--record: cannot write full\n", 1, "", nullptr, {"img.elf"}},
        {"--record writes its file", PLAIN, {"--record", "r.txt", "img"}, stop, 0, "", nullptr, {"img.elf", "r.txt"}},
        {"--trace and --profile write their files", PLAIN, {"--trace", "t.txt", "--profile", "p.txt", "img"}, stop,
         0, "", nullptr, {"img.elf", "t.txt", "p.txt"}},
        {"--trace with a newline in its name", PLAIN, {"--trace", "no\nfolder/t", "img"},
         "cannot write trace file no\\nfolder/t\n", 1},
        {"--trace-count not a number", PLAIN, {"--trace", "t.txt", "--trace-count", "ten", "img"},
         "--trace-count ten: not a positive decimal number\n", 1},
        {"--trace-count 0", PLAIN, {"--trace", "t.txt", "--trace-count", "0", "img"},
         "--trace-count 0: not a positive decimal number\n", 1},
        {"--trace-count negative", PLAIN, {"--trace", "t.txt", "--trace-count", "-3", "img"},
         "--trace-count -3: not a positive decimal number\n", 1},
        {"--trace-count beyond 64 bits", PLAIN, {"--trace", "t.txt", "--trace-count", "18446744073709551616", "img"},
         "--trace-count 18446744073709551616: not a positive decimal number\n", 1},
        {"--trace-from with a trailing letter", PLAIN, {"--trace", "t.txt", "--trace-from", "12x", "img"},
         "--trace-from 12x: not a decimal cycle, a 0x address or a function name\n", 1},
        {"--trace-from 0x without digits", PLAIN, {"--trace", "t.txt", "--trace-from", "0x", "img"},
         "--trace-from 0x: not a decimal cycle, a 0x address or a function name\n", 1},
        {"--trace-from address above 32 bits", PLAIN, {"--trace", "t.txt", "--trace-from", "0x100000000", "img"},
         "--trace-from 0x100000000: not a decimal cycle, a 0x address or a function name\n", 1},
        {"--trace-from hexadecimal without 0x", PLAIN, {"--trace", "t.txt", "--trace-from", "1f00", "img"},
         "--trace-from 1f00: not a decimal cycle, a 0x address or a function name\n", 1},
        {"--trace-from a function without --symbols", PLAIN, {"--trace", "t.txt", "--trace-from", "main", "img"},
         "--trace-from main needs --symbols\n", 1},
        {"--trace-from a function the program lacks", PLAIN,
         {"--trace", "t.txt", "--trace-from", "nosuch", "--symbols", "past.elf", "img"},
         "--trace-from nosuch: no function of that name in past.elf\n", 1},
        {"--profile with --gdb", PLAIN, {"--profile", "p.txt", "--gdb", "0", "img"},
         "--trace and --profile do not run with --gdb\n", 1},
        {"--trace-from without --trace", PLAIN, {"--trace-from", "5", "img"}, "--trace-from needs --trace\n", 1},
        {"--trace-count without --trace", PLAIN, {"--profile", "p.txt", "--trace-count", "5", "img"},
         "--trace-count needs --trace\n", 1},
        {"--trace-count with a newline", PLAIN, {"--trace", "t.txt", "--trace-count", "1\n", "img"},
         "--trace-count 1\\n: not a positive decimal number\n", 1},
        {"--trace into a device that takes nothing: status 1, the node left alone", PLAIN,
         {"--trace", "full", "img"}, stop + "cannot write trace file full\n", 1, "", nullptr, {"img.elf"}},
        {"--profile into a device that takes nothing: status 1, the node left alone", PLAIN,
         {"--profile", "full", "img"}, stop + "cannot write profile full\n", 1, "", nullptr, {"img.elf"}},
        {"--trace into standard output, a pipe: written into", PLAIN, {"--trace", "/dev/stdout", "img"}, stop, 0, "",
         "00001000 00100073 ebreak", {"img.elf"}},
        {"--screenshot-on-exit into a device that takes nothing: the node left alone", PLAIN,
         {"--screenshot-on-exit", "full", "img"}, stop + "cannot write full\n", 1, "", nullptr, {"img.elf"}},
        {"--screenshot-on-exit into a missing folder, a newline in the name", PLAIN,
         {"--screenshot-on-exit", "no\nfolder/s.png", "img"}, stop + "cannot write no\\nfolder/s.png\n", 1, "",
         nullptr, {"img.elf"}},
        {"--symbols not an ELF file", PLAIN, {"--profile", "p.txt", "--symbols", "img", "img"},
         "cannot read symbols from img: not a 32-bit RISC-V ELF file with a symbol table\n", 1},
        {"--symbols missing", PLAIN, {"--profile", "p.txt", "--symbols", "missing.elf", "img"},
         "cannot read symbols from missing.elf: not a 32-bit RISC-V ELF file with a symbol table\n", 1},

        {"--max-instructions 0", PLAIN, {"--max-instructions", "0", "img"},
         "--max-instructions 0: not a positive decimal number\n", 1},
        {"--max-instructions not a number", PLAIN, {"--max-instructions", "ten", "img"},
         "--max-instructions ten: not a positive decimal number\n", 1},
        {"--max-instructions negative", PLAIN, {"--max-instructions", "-5", "img"},
         "--max-instructions -5: not a positive decimal number\n", 1},
        {"--max-instructions with a trailing letter", PLAIN, {"--max-instructions", "5k", "img"},
         "--max-instructions 5k: not a positive decimal number\n", 1},
        {"--max-instructions beyond 64 bits", PLAIN, {"--max-instructions", "18446744073709551616", "img"},
         "--max-instructions 18446744073709551616: not a positive decimal number\n", 1},
        {"--max-instructions with a newline", PLAIN, {"--max-instructions", "5\n", "img"},
         "--max-instructions 5\\n: not a positive decimal number\n", 1},
        {"--timeout 0", PLAIN, {"--timeout", "0", "img"},
         "--timeout 0: not a positive number of seconds (at most 1000000000)\n", 1},
        {"--timeout 0.0", PLAIN, {"--timeout", "0.0", "img"},
         "--timeout 0.0: not a positive number of seconds (at most 1000000000)\n", 1},
        {"--timeout not a number", PLAIN, {"--timeout", "soon", "img"},
         "--timeout soon: not a positive number of seconds (at most 1000000000)\n", 1},
        {"--timeout empty", PLAIN, {"--timeout", "", "img"},
         "--timeout : not a positive number of seconds (at most 1000000000)\n", 1},
        {"--timeout with an exponent", PLAIN, {"--timeout", "1e3", "img"},
         "--timeout 1e3: not a positive number of seconds (at most 1000000000)\n", 1},
        {"--timeout with a point and no fraction", PLAIN, {"--timeout", "2.", "img"},
         "--timeout 2.: not a positive number of seconds (at most 1000000000)\n", 1},
        {"--timeout negative", PLAIN, {"--timeout", "-1", "img"},
         "--timeout -1: not a positive number of seconds (at most 1000000000)\n", 1},
        {"--timeout too long", PLAIN, {"--timeout", "1000000001", "img"},
         "--timeout 1000000001: not a positive number of seconds (at most 1000000000)\n", 1},
        {"--max-instructions with --gdb", PLAIN, {"--max-instructions", "5", "--gdb", "0", "img"},
         "--max-instructions and --timeout do not run with --gdb\n", 1},
        {"--timeout with --gdb", PLAIN, {"--gdb", "0", "--timeout", "5", "img"},
         "--max-instructions and --timeout do not run with --gdb\n", 1},
        {"--max-instructions ends the run", PLAIN, {"--max-instructions", "1", "--timeout", "0.5", "past.bin"},
         "instruction limit reached at 00001004\n", 0, "", nullptr, {"past.bin.elf"}},
        {"--serial into a missing folder", PLAIN, {"--serial", "nofolder/serial.txt", "img"},
         "--serial nofolder/serial.txt: cannot write the file\n", 1},
        {"--serial to a directory", PLAIN, {"--serial", "folder", "img"}, "--serial folder: cannot write the file\n",
         1},
        {"--serial with a newline in its name", PLAIN, {"--serial", "no\nfolder/s", "img"},
         "--serial no\\nfolder/s: cannot write the file\n", 1},
        {"--serial writes its file, standard output stays empty", PLAIN, {"--serial", "s.txt", "past.bin"}, "", 0, "",
         nullptr, {"past.bin.elf", "s.txt"}},
        {"--serial -: standard output", PLAIN, {"--serial", "-", "past.bin"}, "", 0,
         "write 1 0 00000005\nwrite 200 0 00000005\nstatus 0\n", nullptr, {"past.bin.elf"}},
        {"--serial to a full device: the failed writes end the run with status 1", PLAIN,
         {"--serial", "/dev/full", "past.bin"}, "--serial /dev/full: cannot write the file\n", 1, "", nullptr,
         {"past.bin.elf"}},

        {"unreadable image", ORDINARY_USER, {"locked.img"}, "cannot open locked.img\n", 1},
        {"read-only disk file", ORDINARY_USER, {"--disk", "ro-disk.img", "img"},
         "cannot open disk image ro-disk.img\n", 1},
        {"--snapshot: a read-only disk file is read, never written", ORDINARY_USER,
         {"--snapshot", "--disk", "ro-disk.img", "past.bin"}, "", 0, PAST_END_SNAPSHOT, nullptr, {"past.bin.elf"}, "",
         "ro-disk.img"},

        {"image on a read-only file system: run from the temporary folder, nothing left", READ_ONLY_FS, {"mnt/img"},
         stop, 0},
        {"image on a read-only file system and no temporary folder to write", READ_ONLY_FS, {"mnt/img"},
         "cannot write mnt/img.elf\n", 1, "", nullptr, {}, "export TMPDIR=mnt"},
        {"--snapshot: a disk on a read-only file system is read, never written", READ_ONLY_FS,
         {"--snapshot", "--disk", "mnt/disk.img", "past.bin"}, "", 0, PAST_END_SNAPSHOT, nullptr, {"past.bin.elf"}, "",
         "disk.img"},
        {"--serial on a read-only file system", READ_ONLY_FS, {"--serial", "mnt/serial.txt", "mnt/img"},
         "--serial mnt/serial.txt: cannot write the file\n", 1},
        {"disk on a read-only file system", READ_ONLY_FS, {"--disk", "mnt/disk.img", "img"},
         "cannot open disk image mnt/disk.img\n", 1},

        {"wrapper that does not fit: the part written is removed, the run goes on from the temporary folder",
         FULL_FS, {"mnt/half.bin"}, "", 0, "", "FATAL core/translate/emulate.cpp"},
        {"disk on a full file system: the block past the end fails, nothing of it stays", FULL_FS,
         {"--disk", "mnt/disk.img", "past.bin"}, "cannot write block 200 of disk image mnt/disk.img\n", 0,
         PAST_END_WRITTEN, nullptr, {"past.bin.elf"}, "cat /dev/zero > mnt/filler 2>/dev/null || true", "disk.img",
         true},

        {"wrapper cut short by the file-size limit is removed", FILE_SIZE_LIMIT, {"half.bin"},
         "cannot write half.bin.elf\n", 1, "", nullptr, {}, "16384"},
        {"a new picture cut short by the file-size limit is removed", FILE_SIZE_LIMIT,
         {"--screenshot-on-exit", "new.png", "img"}, stop + "cannot write new.png\n", 1, "", nullptr, {"img.elf"},
         "120"},
        {"an existing picture cut short by the file-size limit is not removed", FILE_SIZE_LIMIT,
         {"--screenshot-on-exit", "old.png", "img"}, stop + "cannot write old.png\n", 1, "", nullptr,
         {"img.elf", "old.png"}, "120"},
        {"disk block cut short by the file-size limit is taken back", FILE_SIZE_LIMIT,
         {"--disk", "disk200.img", "past.bin"}, "cannot write block 200 of disk image disk200.img\n", 0,
         PAST_END_WRITTEN, nullptr, {"past.bin.elf"}, std::to_string(200 * BLOCK + 100), "disk200.img", true},
    };
}

// The stream is a temporary, closed at the end of the statement, so the contents are on file
// before the caller changes its size or permissions. Empty contents still create the file.
void write_file(const fs::path &path, const bytes &contents) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(contents.data()), contents.size());
}

// The files every case starts from.
void lay_out(const fs::path &d) {
    // Most rows run this one: it ends at its first instruction, so whatever else is printed or
    // written comes from the options under test.
    write_file(d / "img", EBREAK);
    write_file(d / "empty", {});
    // 32 KiB is more than both the 16384-byte limit of the wrapper row and the room left on the 48
    // KiB mount, so a wrapper holding this image cannot be completed in either place.
    write_file(d / "half.bin", bytes(32 * 1024, 0));
    // The file has to exist before resize_file can grow it. Growing leaves a hole, so the 16 GiB
    // take next to no disk space where sparse files are supported.
    write_file(d / "huge", {});
    fs::resize_file(d / "huge", HUGE_IMAGE);
    fs::create_directory(d / "folder");
    // Nothing ever opens the other end. A run that opened this for reading and waited for a writer
    // would hang until the test's timeout.
    mkfifo((d / "fifo").c_str(), 0644);
    // Relative link targets resolve from the link's own directory, so these links stay inside the
    // case. No file called "missing" is made, which leaves the next link dangling.
    fs::create_symlink("img", d / "link");
    fs::create_symlink("missing", d / "dangling");
    fs::create_symlink("folder", d / "dirlink");
    fs::create_symlink("huge", d / "huge\nlink");
    // /dev/full can be opened, but each write to it fails for lack of space. As a disk it
    // therefore passes the opening check and fails at the first block written, block 1.
    fs::create_symlink("/dev/full", d / "full\ndisk");
    // A private node of the device that takes no byte (the tests run as root).
    mknod((d / "full").c_str(), S_IFCHR | 0666, makedev(1, 7));
    // 1000 bytes that are no picture, there before the run. The row with the 120-byte limit needs
    // an existing file to show that a failed save leaves it in place.
    write_file(d / "old.png", bytes(1000, 1));
    fs::create_directory(d / "dir \xC3\xBC");
    write_file(d / "dir \xC3\xBC" / "my img \xC3\xBC.bin", EBREAK);
    write_file(d / "disk \xC3\xBC.img", bytes(8 * BLOCK, 0));
    // Exactly 200 blocks, so block 200, counted from 0, starts at the end of the file, at byte
    // 102400. The row's limit of 102500 lets 100 bytes of that block through before the write is
    // cut short.
    write_file(d / "disk200.img", bytes(200 * BLOCK, 0));
    write_file(d / "locked.img", EBREAK);
    // The permissions go only after the contents are in place; an ordinary user could not write
    // the file once they are gone.
    fs::permissions(d / "locked.img", fs::perms::none);
    write_file(d / "ro-disk.img", bytes(8 * BLOCK, 0));
    // Readable by all and writable by none: the same file serves the row where opening the disk
    // must fail and the --snapshot row where reading it is enough.
    fs::permissions(d / "ro-disk.img", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Copying a file that does not exist would throw and end the test. Without the built guest
    // these two files are left out, and the test skips the rows that run past.bin.
    if (fs::exists(guest_image("sd_past_end"))) {
        fs::copy_file(guest_image("sd_past_end"), d / "past.bin");
        fs::copy_file(fs::path(guest_image("sd_past_end")).replace_extension(".elf"), d / "past.elf");
    }
    // What a mounted file system starts with.
    fs::create_directories(d / "stage");
    // mount_script() copies these into the fresh mount, and the test later compares them with what
    // came back. Their sizes count against the 48 KiB of the mount.
    write_file(d / "stage" / "img", EBREAK);
    write_file(d / "stage" / "half.bin", bytes(32 * 1024, 0));
    write_file(d / "stage" / "disk.img", bytes(8 * BLOCK, 0));
    // Only a mount point: the mount exists inside the shell's namespace, so from the test's side
    // this folder stays empty. What the run left there arrives in after/.
    fs::create_directory(d / "mnt");
    fs::create_directory(d / "after");
    // The runs' temporary folder, which they must leave empty.
    fs::create_directory(d / "tmp");
    // Like a system's /tmp: any user may create files here, which the runs as nobody need, but may
    // not remove those of others.
    fs::permissions(d / "tmp", fs::perms::all | fs::perms::sticky_bit);
    // Open to the ordinary user.
    fs::permissions(d, fs::perms::all);
}

// Every file under d by its path, with its size (a directory or special file: -1).
std::map<std::string, intmax_t> listing(const fs::path &d) {
    // Sorted by name, so two listings compare equal whatever order the directory is read in.
    std::map<std::string, intmax_t> files;
    // The iterator does not descend through links to directories unless asked to, so dirlink does
    // not lead into folder a second time.
    for (auto it = fs::recursive_directory_iterator(d); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), d).string();
        // These folders get an entry but are not entered. after/ fills up in every mounted case,
        // which would count as added files; the test compares its contents with stage/ on their
        // own. Called on after/ or stage/ itself, the names no longer carry these prefixes and
        // everything is listed.
        if (name == "stage" || name == "mnt" || name == "after" || name.rfind("stage/", 0) == 0 ||
            name.rfind("after/", 0) == 0)
            it.disable_recursion_pending();
        // With an error code the queries below report a failure instead of throwing, as they
        // otherwise could on an entry that cannot be examined.
        std::error_code ec;
        // is_regular_file follows links, so a link to img would pass for a 4-byte file without the
        // second test.
        bool regular = it->is_regular_file(ec) && !it->is_symlink(ec);
        // Only sizes are kept: a change that leaves a file's size alone does not show here. Rows
        // that care about contents name the file in disk.
        files[name] = regular ? intmax_t(it->file_size(ec)) : -1;
    }
    return files;
}

// The mounted file system, made, used and copied out inside one shell.
std::string mount_script(where_kind where, const std::string &setup) {
    // set -e ends the shell if the mount or the copy fails, so the emulator never runs on a
    // half-made file system. The paths are relative because the shell starts in the case's
    // directory.
    std::string script = "set -e\nmount -t tmpfs -o size=48k tmpfs mnt\ncp -a stage/. mnt/\n";
    // This has to follow the copy from stage/, which could not write to a read-only mount.
    if (where == READ_ONLY_FS) script += "mount -o remount,ro mnt\n";
    // From set +e on, a failing run no longer ends the shell before its files are copied out. "$@"
    // is the emulator's command line; its status is kept in s because rm and cp would replace $?.
    // The filler goes first, since stage/ has no such file and the comparison would report it. The
    // copy to after/ must happen here: the mount vanishes with the shell's namespace. A setup
    // command that is meant to fail, like the cat that fills the disk, needs its || true because
    // set -e still holds there.
    script += setup + "\nset +e\n\"$@\"\ns=$?\nrm -f mnt/filler\ncp -a mnt/. after/\nexit $s\n";
    return script;
}

// The words to put before the emulator's command line. Each form ends where the next word is taken
// as the program: after "--", or after the "sh" that names the shell.
std::vector<std::string> launcher(const bad_input &c) {
    switch (c.where) {
    case PLAIN: return {};
    case ORDINARY_USER:
        // --clear-groups drops the supplementary groups of root, which could otherwise still grant
        // access. The "--" keeps setpriv from reading the emulator's options as its own.
        return {"/usr/bin/env", "setpriv", "--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY),
                "--clear-groups", "--"};
    case READ_ONLY_FS:
    case FULL_FS:
        // The last "sh" becomes $0 of the script, so that "$@" starts with the emulator's path;
        // without it that path would be swallowed. Private propagation keeps the mount out of the
        // test's own view of the file system.
        return {"/usr/bin/env", "unshare", "-m", "--propagation", "private", "sh", "-c", mount_script(c.where, c.setup),
                "sh"};
    // The limit is in bytes. Going beyond it raises SIGXFSZ, which by default kills the process;
    // as the test demands signal 0, these rows also require the emulator to survive it and see a
    // failed write.
    case FILE_SIZE_LIMIT: return {"/usr/bin/env", "prlimit", "--fsize=" + c.setup, "--"};
    }
    return {};
}

// Why cases of this kind cannot run here, or empty.
std::string unavailable(where_kind where) {
    // Each kind is tried for real instead of looking for its tool, since a tool that is installed
    // may still lack the privilege it needs.
    temp_dir d;
    fs::create_directory(d.file("mnt"));
    fs::permissions(d.path, fs::perms::all);
    process_result r;
    switch (where) {
    case PLAIN: return "";
    case ORDINARY_USER:
        // The emulator without arguments should print its usage and end with status 1. Asking for
        // that shows that nobody can reach and execute the binary, which setpriv working alone
        // would not.
        r = run_process({"/usr/bin/env", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                         veltrin_binary()});
        return r.status == 1 && r.err.rfind("usage:", 0) == 0 ? "" : "the emulator cannot run as nobody (setpriv)";
    case READ_ONLY_FS:
    case FULL_FS:
        // Here the mount point itself is passed as $0, so the script needs no further argument.
        // The mount is gone when this shell ends.
        r = run_process({"/usr/bin/env", "unshare", "-m", "--propagation", "private", "sh", "-c",
                         "mount -t tmpfs tmpfs \"$0\"", d.file("mnt")});
        return r.status == 0 ? "" : "no private mount namespace (unshare -m, mount)";
    case FILE_SIZE_LIMIT:
        // /bin/true writes nothing, so the limit does not matter; a status of 0 shows that prlimit
        // exists and may set one.
        r = run_process({"/usr/bin/env", "prlimit", "--fsize=1000", "--", "/bin/true"});
        return r.status == 0 ? "" : "no prlimit";
    }
    return "";
}

// The image a row's disk must equal byte for byte. It has the size lay_out() gave the file, so a
// disk that kept any part of the failed block 200 is too long and fails.
bytes disk_after(const bad_input &c) {
    bytes expected(c.where == FILE_SIZE_LIMIT ? 200 * BLOCK : 8 * BLOCK, 0);
    // Block 1 fills bytes 512 to 1023 with a rising pattern that wraps at 256: 0x11 at i = 0, 0xFF
    // at i = 238, 0x00 at i = 239.
    if (c.disk_written)
        for (size_t i = 0; i < BLOCK; i++) expected[BLOCK + i] = uint8_t(0x11 + i);
    return expected;
}

}  // namespace

// Goes through the table in one test. The checks are EXPECTs, so a failing row reports all its
// differences and the rows after it still run.
TEST(BadInput, OneLineItsStatusAndNothingWritten) {
    // The answer of unavailable() for each kind, asked once and kept, because a probe starts
    // processes. An empty string means the kind can run.
    std::map<where_kind, std::string> missing;
    std::vector<std::string> skipped;
    for (const bad_input &c : cases()) {
        // Adds the row's name to each failure reported in this round of the loop; the checks below
        // are the same for all rows.
        SCOPED_TRACE(c.what);
        // count() has to come first: missing[c.where] would insert an empty string, which reads as
        // available.
        if (!missing.count(c.where)) missing[c.where] = unavailable(c.where);
        if (!missing[c.where].empty()) {
            skipped.push_back(std::string(c.what) + ": " + missing[c.where]);
            continue;
        }
        // Matches the whole argument "full", the node made by mknod. The link "full\ndisk" and
        // /dev/full itself need no root and are not held back.
        if (std::find(c.args.begin(), c.args.end(), "full") != c.args.end() && getuid() != 0) {
            skipped.push_back(std::string(c.what) + ": device nodes are made by root only");
            continue;
        }
        bool needs_guest = std::find(c.args.begin(), c.args.end(), "past.bin") != c.args.end();
        if (needs_guest && !fs::exists(guest_image("sd_past_end"))) {
            skipped.push_back(std::string(c.what) + ": guest images not built");
            continue;
        }
        // Made anew for each row, so that nothing one run leaves behind shows up in the listing of
        // the next.
        temp_dir dir;
        lay_out(dir.path);
        const bool mounted = c.where == READ_ONLY_FS || c.where == FULL_FS;
        // Taken after the layout and before the run, so every later difference is the run's doing.
        const auto before = listing(dir.path);

        // The order is launcher, emulator, --noscreen, then the row's arguments. For a mounted
        // kind, all from the emulator on reaches the script as "$@".
        std::vector<std::string> argv = launcher(c);
        argv.insert(argv.end(), {veltrin_binary(), "--noscreen"});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The timeout turns a hang into a failed check. TMPDIR points into the case's directory,
        // so a wrapper left in the temporary folder shows up in the listing.
        process_result r =
            run_process(argv, {.timeout_s = 20, .cwd = dir.path.string(), .env = {"TMPDIR=" + dir.file("tmp")}});

        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        // The launchers share this stream, so a complaint from setpriv, the shell or prlimit fails
        // the row too.
        EXPECT_EQ(r.err, c.err);
        if (c.log_line)
            EXPECT_NE(r.out.find(c.log_line), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, c.out);

        // Starts from the state before the run; only the names in written are then brought up to
        // date, and any other change stays a difference.
        auto expected = before;
        auto after = listing(dir.path);
        for (const std::string &name : c.written) {
            // Must come before the next line, where after[name] would itself add a missing name
            // and hide that the file was not written.
            EXPECT_TRUE(after.count(name)) << name << " was not written";
            // Accepts whatever size the run produced. For "img.elf", absent before, this adds the
            // entry; for "old.png" it replaces the 1000 bytes.
            expected[name] = after[name];
        }
        EXPECT_EQ(after, expected) << "files added, removed or resized";
        // The mounted file system, as the run left it, beside what it started with.
        if (mounted) EXPECT_EQ(listing(dir.path / "after"), listing(dir.path / "stage"));
        // For a mounted kind the image is read from after/, since mnt/ is empty out here.
        // Comparing inside EXPECT_TRUE reports a mismatch without printing up to 102400 bytes.
        if (c.disk) EXPECT_TRUE(read_bytes((mounted ? dir.path / "after" : dir.path) / c.disk) == disk_after(c));
        // A wrapper goes beside its image, and for the /dev/zero row that would be outside the
        // case's directory, where the listings do not look.
        EXPECT_FALSE(fs::exists("/dev/zero.elf"));
    }
    // GTEST_SKIP leaves the test function, so it has to wait until all rows have run. Failures
    // recorded before it still make the test fail.
    if (!skipped.empty()) {
        std::string all;
        for (const std::string &s : skipped) all += "\n  " + s;
        GTEST_SKIP() << "cases skipped:" << all;
    }
}

/*
 * Tests the way from the command line to a machine ready to run: options are parsed, the raw boot
 * image is wrapped in an ELF file named after it with .elf added, and the machine is created from
 * that wrapper. The process tests run the real binary in a temporary directory and compare status,
 * output and the files left there. The in-process tests call the start-up functions in the same
 * order and inspect the attributes and the global board; they must detach the board and free the
 * machine themselves. Most images are a lone breakpoint, so a run ends at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "emulate_handler.h"
#include "emulate_step.h"
#include "map.h"
#include "process.h"
#include "rvasm.h"
#include "startup.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The usage text, as --help shows it.
std::string usage() { return run_process({veltrin_binary(), "--help"}).out; }

// The child's working directory is dir, so tests can name images by relative paths, and the
// wrapper for such an image lands in dir too. args is a copy because the program's path is put in
// front.
process_result run_in(const temp_dir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), veltrin_binary());
    return run_process(args, {.timeout_s = 20, .cwd = dir.path.string()});
}

std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The wrapper's 84 header bytes written out field by field.
std::vector<uint8_t> expected_header(uint32_t base, uint32_t length) {
    // Built by hand rather than with the program's own code, so a mistake there cannot cancel
    // itself out here. The ELF header takes 52 bytes and the single program header 32, which makes
    // the image start at offset 84, the value given as p_offset.
    std::vector<uint8_t> h = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // e_ident
                              2, 0, 0xF3, 0, 1, 0, 0, 0};                               // type, machine, version
    auto add = [&](const std::vector<uint8_t> &bytes) { h.insert(h.end(), bytes.begin(), bytes.end()); };
    add(le32(base));                                       // e_entry
    add({52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});           // e_phoff, e_shoff, e_flags
    add({52, 0, 32, 0, 1, 0, 0, 0, 0, 0, 0, 0});           // e_ehsize .. e_shstrndx
    add({1, 0, 0, 0, 84, 0, 0, 0});                        // p_type, p_offset
    add(le32(base));                                       // p_vaddr
    add(le32(base));                                       // p_paddr
    add(le32(length));                                     // p_filesz
    add(le32(length));                                     // p_memsz
    add({7, 0, 0, 0, 4, 0, 0, 0});                         // p_flags, p_align
    return h;
}

// e_entry is the little-endian word at bytes 24 to 27. A shorter file gives 0xFFFFFFFF, which no
// row of the calling table expects, so it cannot pass for a valid wrapper.
uint32_t wrapper_entry(const std::string &path) {
    std::vector<uint8_t> w = read_bytes(path);
    if (w.size() < 28) return 0xFFFFFFFF;
    return uint32_t(w[24]) | uint32_t(w[25]) << 8 | uint32_t(w[26]) << 16 | uint32_t(w[27]) << 24;
}

// A relative path of exactly length characters naming name in the current directory.
std::string padded_path(size_t length, const std::string &name) {
    // Each "./" adds two characters without changing the file meant; an odd remainder is filled
    // with a second slash. For length 252 and "img" the loop stops at 248 characters, 248 + 3 is
    // one short, and the extra slash gives 252. For 251 no slash is needed.
    std::string p;
    while (p.size() + name.size() + 2 <= length) p += "./";
    if (p.size() + name.size() < length) p += "/";
    return p + name;
}

const std::vector<uint8_t> EBREAK = {0x73, 0, 0x10, 0};

}  // namespace

TEST(StartupProcess, UsageNamesEveryOptionInPlainWords) {
    process_result r = run_process({veltrin_binary(), "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the start, so this is a prefix test. The option
    // lines below are searched for anywhere, newline included, so their order and any further
    // lines are left open.
    EXPECT_EQ(r.out.rfind("usage: " + veltrin_binary() + " [options] <boot image>\n", 0), 0u) << r.out;
    for (const char *line : {"  --base <hex>                 load address of the image (default 1000)\n",
                             "  --disk <file>                disk image served as SD card\n",
                             "  --noscreen                   run without a window\n",
                             "  -h, --help                   show this text and exit\n",
                             "  --version                    show the version and exit\n",
                             "  --exit-code                  exit with the status the guest stopped with\n",
                             "  --snapshot                   leave the disk image unchanged: written blocks last for the run\n",
                             "  --demo                       boot the installed demo system instead of an image\n",
                             "  --script <file>              drive the run by the commands in the file\n",
                             "  --deterministic              time counted in guest instructions: runs repeat\n",
                             "  --trace <file>               write each executed instruction to file\n",
                             "  --trace-from <start>         start at a cycle, an address (0x...) or a function\n",
                             "  --trace-count <n>            end the trace after n lines\n",
                             "  --profile <file>             write the hottest blocks and functions to file\n",
                             "  --symbols <elf>              function names for the trace and the profile\n",
                             "  --screenshot-on-exit <file>  save the screen as a PNG file when the run ends\n",
                             "  --jit off|on                 compile hot blocks to host code (default on where built in)\n",
                             "  --serial <file>              write the guest's serial output to file (-: standard output)\n",
                             "  --max-instructions <n>       end the run after n guest instructions\n",
                             "  --timeout <seconds>          end the run after this long on the host clock\n",
                             "  --dump-regs                  print the registers when a fault or a HALT stops the guest\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

TEST(StartupProcess, HelpVersionAndRefusals) {
    temp_dir dir;
    dir.write("img", EBREAK);
    // Output and error text are compared whole. Help wins wherever it stands, even before an
    // unknown option. A lone "-" counts as an unknown option, not as a file. In the --disk row img
    // is taken as the option's value, which leaves no boot image. A missing value is answered with
    // the usage text, while a bad value for --jit or --scale gets its own line alone.
    struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--help"}, 0, usage(), ""},
        {{"-h", "img"}, 0, usage(), ""},
        {{"img", "--help", "-x"}, 0, usage(), ""},
        {{"--version"}, 0, "veltrin " VELTRIN_VERSION "\ncompiling tier: " + std::string(jit_description()) + "\n", ""},
        {{"--jit", "maybe", "img"}, 1, "", "--jit takes off or on, not maybe\n"},
        {{"img", "--jit"}, 1, "", "option --jit needs off|on\n" + usage()},
        {{}, 1, "", usage()},
        {{"--noscreen"}, 1, "", usage()},
        {{"--disk", "img"}, 1, "", usage()},
        {{"-x", "img"}, 1, "", "unknown option -x\n" + usage()},
        {{"-", "img"}, 1, "", "unknown option -\n" + usage()},
        {{"--noscreen", "img", "-help"}, 1, "", "unknown option -help\n" + usage()},
        {{"img", "--disk"}, 1, "", "option --disk needs <file>\n" + usage()},
        {{"--noscreen", "img", "--base"}, 1, "", "option --base needs <hex>\n" + usage()},
        {{"img", "--trace"}, 1, "", "option --trace needs <file>\n" + usage()},
        {{"img", "--trace-from"}, 1, "", "option --trace-from needs <start>\n" + usage()},
        {{"img", "--profile"}, 1, "", "option --profile needs <file>\n" + usage()},
        {{"img", "--gdb"}, 1, "", "option --gdb needs <port>\n" + usage()},
        {{"img", "--serial"}, 1, "", "option --serial needs <file>\n" + usage()},
        {{"img", "--max-instructions"}, 1, "", "option --max-instructions needs <n>\n" + usage()},
        {{"img", "--timeout"}, 1, "", "option --timeout needs <seconds>\n" + usage()},
        {{"--demo", "img"}, 1, "", "--demo takes no boot image\n" + usage()},
        {{"img", "--noscreen", "--demo"}, 1, "", "--demo takes no boot image\n" + usage()},
        {{"--scale", "5", "img"}, 1, "", "scale 5 is not a whole number from 1 to 4\n"},
        {{"--scale", "0", "img"}, 1, "", "scale 0 is not a whole number from 1 to 4\n"},
        {{"--scale", "2x", "img"}, 1, "", "scale 2x is not a whole number from 1 to 4\n"},
        {{"--scale", "", "img"}, 1, "", "scale  is not a whole number from 1 to 4\n"},
    };
    for (const auto &c : cases) {
        process_result r = run_in(dir, c.args);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        // img exists in the directory, so a wrapper would appear if any of these command lines got
        // as far as loading it.
        EXPECT_FALSE(fs::exists(dir.file("img.elf"))) << shown;
    }
}

TEST(StartupProcess, BaseIsReadAsHexadecimal) {
    temp_dir dir;
    dir.write("img", EBREAK);
    // Reading stops at the first character that is not a hexadecimal digit: 3000zz gives 0x3000
    // and zz, with no digit at all, gives 0. The prefix 0x may be present in either case, and the
    // last --base given wins.
    const struct {
        std::vector<std::string> args;
        uint32_t entry;
    } cases[] = {
        {{"--noscreen", "img"}, 0x1000},
        {{"--base", "0x2000", "--noscreen", "img"}, 0x2000},
        {{"--base", "2000", "--noscreen", "img"}, 0x2000},
        {{"--noscreen", "--base", "0X2000", "img"}, 0x2000},
        {{"--base", "zz", "img", "--noscreen"}, 0},
        {{"--base", "3000zz", "img", "--noscreen"}, 0x3000},
        {{"--base", "fffc", "--base", "4", "img", "--noscreen"}, 4},
    };
    for (const auto &c : cases) {
        // Without this a run that wrote no wrapper would be judged by the one left from the
        // previous row.
        fs::remove(dir.file("img.elf"));
        process_result r = run_in(dir, c.args);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 0) << shown << r.err;
        EXPECT_EQ(wrapper_entry(dir.file("img.elf")), c.entry) << shown;
    }
}

TEST(StartupProcess, LastPositionalArgumentIsTheImage) {
    temp_dir dir;
    dir.write("a.bin", EBREAK);
    dir.write("b.bin", EBREAK);
    // The name of the wrapper shows which file was taken as the image. In the last row b.bin is
    // the value of --disk and so does not count as positional, although it comes first.
    const struct {
        std::vector<std::string> args;
        const char *image, *other;
    } cases[] = {
        {{"a.bin", "--noscreen", "b.bin"}, "b.bin", "a.bin"},
        {{"--noscreen", "b.bin", "a.bin"}, "a.bin", "b.bin"},
        {{"--disk", "b.bin", "a.bin", "--noscreen"}, "a.bin", "b.bin"},
    };
    for (const auto &c : cases) {
        fs::remove(dir.file("a.bin.elf"));
        fs::remove(dir.file("b.bin.elf"));
        process_result r = run_in(dir, c.args);
        std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 0) << shown << r.err;
        EXPECT_TRUE(fs::exists(dir.file(std::string(c.image) + ".elf"))) << shown;
        EXPECT_FALSE(fs::exists(dir.file(std::string(c.other) + ".elf"))) << shown;
    }
}

TEST(StartupProcess, WrapperIsTheHeaderFollowedByTheImage) {
    temp_dir dir;
    // The lengths 0, 3 and 5 show that the image is neither refused when empty nor padded to a
    // multiple of four. The same img.elf is rewritten by each run, so bytes left over from an
    // earlier wrapper would also show.
    const struct {
        std::vector<uint8_t> image;
        std::vector<std::string> base_args;
        uint32_t base;
    } cases[] = {
        {{}, {}, 0x1000},
        {{'a', 'b', 'c'}, {}, 0x1000},
        {{1, 2, 3, 4, 5}, {"--base", "0x40000"}, 0x40000},
    };
    for (const auto &c : cases) {
        dir.write("img", c.image);
        std::vector<std::string> args = c.base_args;
        args.insert(args.end(), {"--noscreen", "img"});
        process_result r = run_in(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<uint8_t> expected = expected_header(c.base, uint32_t(c.image.size()));
        expected.insert(expected.end(), c.image.begin(), c.image.end());
        EXPECT_EQ(read_bytes(dir.file("img.elf")), expected) << c.image.size() << " bytes";
    }
    std::vector<uint8_t> w = read_bytes(dir.file("img.elf"));
    EXPECT_EQ(w.size(), 84u + 5);
}

TEST(StartupProcess, WrapperIsAnElfFileForTheGnuTools) {
    temp_dir dir;
    dir.write("img", {'a', 'b', 'c'});
    ASSERT_EQ(run_in(dir, {"--noscreen", "img"}).status, 0);
    // env finds the tool through PATH and exits with 127 when there is none, which the next line
    // turns into a skip. In the LOAD line expected below, 0x000054 is the 84 bytes of headers and
    // 0x00003 the image's length.
    process_result r = run_process({"/usr/bin/env", "riscv64-unknown-elf-readelf", "-h", "-l", dir.file("img.elf")});
    if (r.status == 127) GTEST_SKIP() << "no riscv64-unknown-elf-readelf";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char *expected : {"ELF32", "RISC-V", "EXEC (Executable file)", "Entry point address:               0x1000",
                                 "LOAD           0x000054 0x00001000 0x00001000 0x00003 0x00003 RWE 0x4"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

TEST(StartupProcess, RefusesImagesThatCannotBeLoaded) {
    temp_dir dir;
    dir.write("img", EBREAK);
    dir.write("big", std::vector<uint8_t>(0x1001));
    fs::create_directory(dir.file("folder"));
    std::string hundred(100, '1');
    std::string long_path = padded_path(252, "img");
    std::string longer_path = padded_path(1100, "img");
    ASSERT_EQ(long_path.size(), 252u);
    ASSERT_EQ(longer_path.size(), 1100u);
    // Memory ends at 0x100000. At FF000 the 0x1001 bytes of big would end at 0x100001, one too
    // far. At fffffffc four bytes end at 2^32, which is 0 in 32-bit arithmetic, so the check must
    // not be fooled by the wrap. An address that does not fit in 32 bits is quoted as typed; the
    // other messages print the parsed number in upper case without the prefix, so 0xFF001 appears
    // as FF001.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--noscreen", "missing"}, "cannot open missing\n"},
        {{"--noscreen", "folder"}, "cannot read folder\n"},
        {{"--base", "1002", "--noscreen", "img"}, "load address 1002 is not a multiple of 4\n"},
        {{"--base", "0xFF001", "--noscreen", "img"}, "load address FF001 is not a multiple of 4\n"},
        {{"--base", "100001000", "--noscreen", "img"}, "load address 100001000 does not fit in 32 bits\n"},
        {{"--base", "ffffffffff", "--noscreen", "img"}, "load address ffffffffff does not fit in 32 bits\n"},
        {{"--base", hundred, "--noscreen", "img"}, "load address " + hundred + " does not fit in 32 bits\n"},
        {{"--base", "-1", "--noscreen", "img"}, "load address -1 does not fit in 32 bits\n"},
        {{"--base", "FF000", "--noscreen", "big"}, "image big of 4097 bytes does not fit in memory at FF000\n"},
        {{"--base", "fffffffc", "--noscreen", "img"}, "image img of 4 bytes does not fit in memory at FFFFFFFC\n"},
        {{"--base", "100000", "--noscreen", "img"}, "image img of 4 bytes does not fit in memory at 100000\n"},
        {{"--noscreen", long_path}, "image path too long (at most 251 characters): " + long_path + "\n"},
        {{"--noscreen", longer_path}, "image path too long (at most 251 characters): " + longer_path + "\n"},
    };
    for (const auto &c : cases) {
        process_result r = run_in(dir, c.args);
        // The argument holding the 1100-character path would swamp a failure message, so only the
        // beginning is shown.
        std::string shown = testing::PrintToString(c.args).substr(0, 200);
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out, "") << shown;
        // A refusal must come before the wrapper is written. The padded paths lead to img as well,
        // so img.elf covers them.
        for (const char *name : {"img.elf", "big.elf", "folder.elf", "missing.elf"})
            EXPECT_FALSE(fs::exists(dir.file(name))) << shown << ": " << name;
    }
}

TEST(StartupProcess, AcceptsImagesAtTheLimits) {
    temp_dir dir;
    dir.write("img", EBREAK);
    dir.write("page", std::vector<uint8_t>(0x1000));
    dir.write("empty", {});
    std::string limit_path = padded_path(251, "img");
    ASSERT_EQ(limit_path.size(), 251u);
    // Counterparts of the refused rows, one step inside each limit: 0xFF000 + 0x1000 and 0xFFFFC +
    // 4 are both exactly 0x100000, an empty image may even start there, and a path may have 251
    // characters. Status 0 shows only that loading was accepted, not how the guest ended.
    const std::vector<std::string> cases[] = {
        {"--base", "FF000", "--noscreen", "page"},   // ends at the last byte of memory
        {"--base", "FFFFC", "--noscreen", "img"},
        {"--base", "100000", "--noscreen", "empty"},
        {"--noscreen", limit_path},
    };
    for (const auto &args : cases) {
        process_result r = run_in(dir, args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
    }
    EXPECT_TRUE(fs::exists(dir.file("img.elf")));
}

TEST(StartupProcess, UnreadableImage) {
    temp_dir dir;
    std::string path = dir.write("img", EBREAK);
    fs::permissions(path, fs::perms::none);
    std::string image = "img";
    // Permission bits do not stop root; a write-only kernel setting does.
    if (access(path.c_str(), R_OK) == 0) image = "/proc/sys/vm/drop_caches";
    // The test itself does not run in dir, so img is checked by its full path while the child gets
    // the relative name. The skip covers a kernel that lets root read the setting as well.
    if (access(image == "img" ? path.c_str() : image.c_str(), R_OK) == 0) GTEST_SKIP() << "no unreadable file at hand";
    process_result r = run_in(dir, {"--noscreen", image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot open " + image + "\n");
}

TEST(StartupProcess, WrapperThatCannotBeWritten) {
    temp_dir dir;
    dir.write("img", EBREAK);
    fs::create_directory(dir.file("img.elf"));  // a directory stands in the way
    process_result r = run_in(dir, {"--noscreen", "img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write img.elf\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_directory(dir.file("img.elf")));
    // The two entries are img and the directory img.elf; a third would be a temporary file that
    // the failed write did not clean up.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2) << "a file left behind";
}

namespace {

// Writes base / 0x1000 as a digit to the serial port, then stops at a
// breakpoint: every run shows which load address it ran at.
const std::vector<uint8_t> PRINTS_ITS_BASE = [] {
    using namespace rvasm;
    std::vector<uint8_t> bytes;
    // auipc with 0 yields the instruction's own address, which is the load address because it
    // comes first. Shifted right by 12 and added to '0', 0x1000 becomes '1' and 0x2000 becomes
    // '2'; a single digit works for bases up to 0x9000. The offset -56 from zero wraps to
    // 0xFFFFFFC8, the address of the serial port.
    for (uint32_t w : {auipc(T0, 0), srli(T0, T0, 12), addi(T0, T0, '0'), sb(T0, -56, ZERO), ebreak()})
        for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(w >> 8 * i));
    return bytes;
}();

// The breakpoint is the fifth instruction of PRINTS_ITS_BASE, hence base + 16. The program makes
// no call, so ra still holds 0.
std::string breakpoint_at(uint32_t base) {
    char line[64];
    std::snprintf(line, sizeof line, "unexpected breakpoint at %08X, ra 00000000\n", base + 16);
    return line;
}

std::vector<uint8_t> wrapper_of(uint32_t base, const std::vector<uint8_t> &image) {
    std::vector<uint8_t> w = expected_header(base, uint32_t(image.size()));
    w.insert(w.end(), image.begin(), image.end());
    return w;
}

}  // namespace

// Each run loads the wrapper it wrote itself, never another's.
TEST(StartupProcess, RunsStartedTogetherOnOneImage) {
    temp_dir dir;
    dir.write("img", PRINTS_ITS_BASE);
    constexpr int RUNS = 50;
    // Sized before the threads start: each thread assigns its own element, and the vector must not
    // grow and move while they do.
    std::vector<process_result> results(RUNS);
    std::vector<std::thread> runs;
    for (int i = 0; i < RUNS; i++)
        runs.emplace_back([&, i] {
            std::vector<std::string> args = {"--noscreen", "img"};
            // Odd runs load at 0x2000 and even ones at the default 0x1000, all through the same
            // img.elf. A run that picked up another's wrapper could then print the wrong digit and
            // breakpoint address.
            if (i % 2) args.insert(args.begin(), {"--base", "2000"});
            results[i] = run_in(dir, args);
        });
    for (std::thread &t : runs) t.join();
    for (int i = 0; i < RUNS; i++) {
        SCOPED_TRACE(i);
        uint32_t base = i % 2 ? 0x2000 : 0x1000;
        EXPECT_EQ(results[i].status, 0);
        EXPECT_EQ(results[i].out, std::string(1, char('0' + base / 0x1000)));
        EXPECT_EQ(results[i].err, breakpoint_at(base));
    }
    // Which run finishes last is not fixed, so either wrapper may remain, but it has to be a
    // complete one and not a mixture of the two.
    std::vector<uint8_t> left = read_bytes(dir.file("img.elf"));
    EXPECT_TRUE(left == wrapper_of(0x1000, PRINTS_ITS_BASE) || left == wrapper_of(0x2000, PRINTS_ITS_BASE));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2) << "a file left behind";
}

// Whatever stands at "<image>.elf" is replaced, never followed or opened: a
// link to a file elsewhere, to a device, or a FIFO no one writes to.
TEST(StartupProcess, WrapperReplacesLinksAndFifos) {
    temp_dir dir, elsewhere;
    dir.write("img", PRINTS_ITS_BASE);
    const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
    std::string target = elsewhere.write("precious", precious);
    const struct {
        const char *what;
        // Puts the obstacle at the path where the wrapper will go. The path must be free, since
        // neither creating a link nor mkfifo replaces an existing file.
        std::function<void(const std::string &)> make;
    } cases[] = {
        {"link to a file", [&](const std::string &elf) { fs::create_symlink(target, elf); }},
        {"link to /dev/full", [](const std::string &elf) { fs::create_symlink("/dev/full", elf); }},
        {"FIFO", [](const std::string &elf) { ASSERT_EQ(mkfifo(elf.c_str(), 0644), 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string elf = dir.file("img.elf");
        // Removes a link itself, not what it points to, so target survives from one row to the
        // next.
        fs::remove(elf);
        c.make(elf);
        process_result r = run_in(dir, {"--noscreen", "img"});
        // Opening a FIFO waits for the other side, so a program that opened it instead of
        // replacing it would hang until the limit of 20 seconds.
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, breakpoint_at(0x1000));
        EXPECT_EQ(r.out, "1");
        // symlink_status does not follow links; status would report a link to a regular file as a
        // regular file and hide that it was still there.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(elf)));
        EXPECT_TRUE(read_bytes(elf) == wrapper_of(0x1000, PRINTS_ITS_BASE));
        EXPECT_TRUE(read_bytes(target) == precious);
    }
}

// The wrapper gets the mode a file created by the program always got.
TEST(StartupProcess, WrapperIsCreatedWithTheUmasksMode) {
    temp_dir dir;
    dir.write("img", EBREAK);
    // The argument after the script becomes $0, which keeps the binary's path out of the quoted
    // text. exec makes the reported status the program's own. With mask 027 the usual creation
    // mode 0666 becomes 0640, the permissions expected below; a private temporary file renamed
    // into place with mode 0600 would fail.
    process_result r =
        run_process({"/bin/sh", "-c", "umask 027; exec \"$0\" --noscreen img", veltrin_binary()},
                    {.timeout_s = 20, .cwd = dir.path.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::status(dir.file("img.elf")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(StartupProcess, BootsTheHelloGuestImage) {
    if (!fs::exists(guest_image("hello"))) GTEST_SKIP() << "guest images not built";
    temp_dir dir;
    std::vector<uint8_t> image = read_bytes(guest_image("hello"));
    ASSERT_GT(image.size(), 4u) << guest_image("hello");
    dir.write("hello.bin", image);
    process_result r = run_in(dir, {"--noscreen", "hello.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> expected = expected_header(0x1000, uint32_t(image.size()));
    expected.insert(expected.end(), image.begin(), image.end());
    EXPECT_EQ(read_bytes(dir.file("hello.bin.elf")), expected);
}

namespace {

// Creates the machine in this process, as start-up does.
class StartupMachine : public ::testing::Test {
protected:
    temp_dir dir;
    rv_attr attr;
    // Stays null until a machine exists; TearDown relies on that to tell whether there is anything
    // to free.
    rv_state *rv = nullptr;
    startup_wrapper wrapper;

    rv_state *boot(const std::vector<uint8_t> &image, uint32_t base) {
        startup_options options{.base = base, .noscreen = true};
        // Owns the characters that options.image_path points at, so it has to live until both
        // start-up calls are done.
        std::string image_path = dir.write("img", image);
        options.image_path = image_path.c_str();
        if (!startup_wrap_image(options, &wrapper)) return nullptr;
        rv = startup_create_machine(options, wrapper, &attr);
        return rv;
    }
    // Detaches the global board first so that it never points into freed memory, and frees the
    // translator's data while rv still exists. rv itself is not reset here: a test that calls this
    // directly must set it to null, or the framework's own call afterwards would free everything
    // twice.
    void TearDown() override {
        if (!rv) return;
        board.rv = nullptr;
        board.mem_base = nullptr;
        board.mem_size = 0;
        rv_translator_free(rv);
        map_destroy(attr.fd_map);
        memory_destroy(attr.mem);
        std::free(rv);
    }
};

}  // namespace

TEST_F(StartupMachine, StackPointerIsTheWordAtAddress8Plus0x8000) {
    // Loaded at 0, the image's bytes 8 to 11 are the word at guest address 8: 40 23 01 00 reads as
    // 0x00012340, which gives a stack pointer of 0x1A340.
    std::vector<uint8_t> image = {0x73, 0, 0x10, 0, 0, 0, 0, 0, 0x40, 0x23, 0x01, 0x00};
    ASSERT_TRUE(boot(image, 0));
    EXPECT_EQ(rv_get_reg(rv, 2), 0x12340u + 0x8000);
    EXPECT_EQ(rv_get_pc(rv), 0u);
}

TEST_F(StartupMachine, DefaultBaseAttachesTheBoard) {
    ASSERT_TRUE(boot(EBREAK, 0x1000));
    EXPECT_EQ(rv_get_reg(rv, 2), 0x8000u) << "guest address 8 holds 0 below the image";
    EXPECT_EQ(rv_get_pc(rv), 0x1000u);
    EXPECT_EQ(board.rv, rv);
    EXPECT_EQ(board.mem_base, attr.mem->mem_base);
    EXPECT_EQ(board.mem_size, 0x100000u);
    EXPECT_EQ(std::memcmp(board.mem_base + 0x1000, EBREAK.data(), 4), 0);
    EXPECT_EQ(attr.slice_cycles, 20000u);
    EXPECT_TRUE(attr.misaligned_ok);
    EXPECT_EQ(rv->io.fetch_insn, board_fetch_insn);
    EXPECT_EQ(rv->io.read_word, board_read_word);
    EXPECT_EQ(rv->io.read_half, board_read_half);
    EXPECT_EQ(rv->io.read_byte, board_read_byte);
    EXPECT_EQ(rv->io.write_word, board_write_word);
    EXPECT_EQ(rv->io.write_half, board_write_half);
    EXPECT_EQ(rv->io.write_byte, board_write_byte);
    EXPECT_EQ(rv->io.ecall_hook, board_ecall_hook);
    EXPECT_EQ(rv->io.ebreak_hook, board_ebreak_hook);
    EXPECT_EQ(rv->io.trap_hook, board_trap_hook);
    // These two hooks are called rather than compared with a known function, since what matters is
    // that the guest is still running afterwards.
    rv->io.memset_hook(rv);
    rv->io.memcpy_hook(rv);
    EXPECT_FALSE(rv_stopped(rv)) << "the memory helpers do nothing";
}

// The testing aid behind the documented command line: only VELTRIN_NO_PASSES=1
// translates without the passes.
TEST_F(StartupMachine, HiddenVariableTurnsThePassesOff) {
    const struct {
        const char *value;  // null: unset
        bool passes_off;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"yes", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("VELTRIN_NO_PASSES", c.value, 1);
        else
            unsetenv("VELTRIN_NO_PASSES");
        // The environment has to be set before this call, because the setting is taken over while
        // the machine is being started.
        ASSERT_TRUE(boot(EBREAK, 0x1000));
        EXPECT_EQ(attr.passes_off, c.passes_off);
        // Frees this row's machine before the next boot overwrites rv and attr. Clearing rv
        // afterwards turns the fixture's final TearDown into a no-op.
        TearDown();
        rv = nullptr;
    }
    // The environment belongs to the whole test process and is inherited by children, so a value
    // left behind would reach later tests.
    unsetenv("VELTRIN_NO_PASSES");
}

// The compiling tier's testing aids: VELTRIN_NO_JIT=1 turns it off, and
// VELTRIN_JIT_THRESHOLD sets the entries before a block is compiled.
TEST_F(StartupMachine, HiddenVariablesSetTheCompilingTier) {
    // A null stands for an unset variable. Only the exact value 1 turns the tier off, so "0" and
    // "yes" leave it at jit_built_in(). A threshold of 0 is kept as 0, while text that is no
    // number falls back to the default.
    const struct {
        const char *no_jit;     // null: unset
        const char *threshold;  // null: unset
        bool jit;
        uint32_t jit_threshold;
    } cases[] = {
        {nullptr, nullptr, jit_built_in(), STARTUP_JIT_THRESHOLD},
        {"1", nullptr, false, STARTUP_JIT_THRESHOLD},
        {"0", "0", jit_built_in(), 0},
        {"yes", "1", jit_built_in(), 1},
        {nullptr, "250", jit_built_in(), 250},
        {nullptr, "many", jit_built_in(), STARTUP_JIT_THRESHOLD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.no_jit ? c.no_jit : "(unset)") << " " << (c.threshold ? c.threshold : "(unset)"));
        for (auto [name, value] : {std::pair{"VELTRIN_NO_JIT", c.no_jit}, std::pair{"VELTRIN_JIT_THRESHOLD", c.threshold}}) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        ASSERT_TRUE(boot(EBREAK, 0x1000));
        EXPECT_EQ(attr.jit, c.jit);
        EXPECT_EQ(attr.jit_threshold, c.jit_threshold);
        TearDown();
        rv = nullptr;
    }
    unsetenv("VELTRIN_NO_JIT");
    unsetenv("VELTRIN_JIT_THRESHOLD");
}

// --jit chooses the tier where it is built in; the debugger, the trace and
// the profile run the interpreter alone whatever it says.
TEST(StartupOptions, JitOptionAndTheToolsThatNeedTheInterpreter) {
    temp_dir dir;
    std::string image = dir.write("img", EBREAK);
    const struct {
        // Appended after the image, so options are also accepted behind the positional argument.
        // In the third row the later --jit on overrides the earlier off.
        std::vector<std::string> args;
        bool jit;
    } cases[] = {
        {{"--jit", "off"}, false},
        {{}, jit_built_in()},
        {{"--jit", "off", "--jit", "on"}, jit_built_in()},
        {{"--profile", "p.txt"}, false},
        {{"--trace", "t.txt"}, false},
        {{"--gdb", "0"}, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"veltrin", "--noscreen", image};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A build without the tier refuses --jit on, so that row would fail before reaching the
        // attribute under test.
        if (!jit_built_in() && std::find(args.begin(), args.end(), "on") != args.end()) continue;
        std::vector<char *> argv;
        // argv points into the strings held by args, which therefore must not be changed or
        // destroyed while options is in use.
        for (std::string &a : args) argv.push_back(a.data());
        startup_options options;
        ASSERT_EQ(startup_parse(int(argv.size()), argv.data(), &options), startup_run);
        startup_wrapper wrapper;
        ASSERT_TRUE(startup_wrap_image(options, &wrapper));
        rv_attr attr;
        rv_state *rv = startup_create_machine(options, wrapper, &attr);
        ASSERT_TRUE(rv);
        EXPECT_EQ(attr.jit, c.jit) << args.size();
        // Same order as the fixture's TearDown: the board lets go of rv before it is freed, and
        // the translator's data goes before rv itself.
        board.rv = nullptr;
        rv_translator_free(rv);
        map_destroy(attr.fd_map);
        memory_destroy(attr.mem);
        std::free(rv);
    }
}

TEST(StartupProcess, JitOnWithoutTheTierIsRefused) {
    // The refusal exists only in builds without the tier; elsewhere the option is valid and
    // covered by the options test above.
    if (jit_built_in()) GTEST_SKIP() << "the compiling tier is built in";
    temp_dir dir;
    process_result r = run_process({veltrin_binary(), "--noscreen", "--jit", "on", dir.write("img", EBREAK)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "--jit on: this build has no compiling tier\n");
}

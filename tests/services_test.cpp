/*
 * Checks what happens when the guest reaches a breakpoint, an ECALL or a trap. One group calls the
 * board's hooks directly: the fixture points the global board at its own register state and a
 * small memory vector, a test plants instructions and registers, and capture collects what the
 * hook prints. The other group runs the emulator as a child process on guest images and compares
 * status, output and register dump. Table rows in the first group share one machine, so state that
 * a hook may change has to be set again before the next call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "board.h"
#include "guest_run.h"
#include "rvasm.h"

namespace {

struct captured {
    std::string out, err;
};

// Reads until read returns 0 or fails. On a pipe that 0 comes only once the last write end is
// closed, so a caller still holding one would block here for ever.
std::string drain(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

// Runs f with standard output and standard error sent into pipes. The texts
// are short, so the pipes never fill. Standard output is not flushed after f:
// what f leaves in the stream's buffer is not captured.
template <typename F>
captured capture(F f) {
    // Text already waiting in the C streams must go to the real descriptors first; a flush inside
    // f would otherwise put it into the pipes.
    std::fflush(stdout);
    std::fflush(stderr);
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Descriptors 1 and 2 now hold the write ends. Without these closes, restoring the two below
    // would leave a write end open and drain would never see the end of the text.
    close(out_pipe[1]);
    close(err_pipe[1]);
    f();
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    captured c{drain(out_pipe[0]), drain(err_pipe[0])};
    close(out_pipe[0]);
    close(err_pipe[0]);
    return c;
}

constexpr uint32_t MEM_SIZE = 0x4000;
// ENTRY, EBREAK and EXIT in a row form the RISC-V semihosting call. The two markers write to x0
// and so have no effect when executed; they only set the breakpoint apart from an ordinary one.
constexpr uint32_t ENTRY = 0x01F01013;  // slli x0, x0, 0x1f
constexpr uint32_t EBREAK = 0x00100073;
constexpr uint32_t EXIT = 0x40705013;   // srai x0, x0, 7
constexpr uint32_t NOP = 0x00000013;    // addi x0, x0, 0

// Gives the hooks a machine without an emulator loop. saved copies the global board during
// construction, before SetUp changes it, so TearDown can remove the pointers to this fixture's rv
// and guest.
struct Services : ::testing::Test {
    std::vector<uint8_t> guest = std::vector<uint8_t>(MEM_SIZE);
    rv_state rv{};
    board_state saved = board;
    void SetUp() override {
        board.rv = &rv;
        board.mem_base = guest.data();
        board.mem_size = MEM_SIZE;
        board.stop_requested = 0;
        rv.privilege = PRIV_MACHINE;
    }
    void TearDown() override { board = saved; }
    void put_word(uint32_t addr, uint32_t word) {
        for (int i = 0; i < 4; i++) guest[addr + i] = uint8_t(word >> (8 * i));
    }
    void put_text(uint32_t addr, const char *text) { std::memcpy(&guest[addr], text, std::strlen(text) + 1); }
    // pc is the address of the EBREAK, not of the sequence's start, so it must lie between 4 and
    // MEM_SIZE - 8.
    void put_sequence(uint32_t pc) {
        put_word(pc - 4, ENTRY);
        put_word(pc, EBREAK);
        put_word(pc + 4, EXIT);
    }
};

struct semihost_case {
    const char *name;
    uint32_t a0, a1;
    const char *out;
    bool stops;
};

TEST_F(Services, SemihostingCallsContinueAfterTheSequence) {
    // Write char takes the address of the character, not the character itself. An address outside
    // memory or an unknown operation prints nothing and still lets the guest continue; the exit
    // row alone expects the stop flags.
    const semihost_case cases[] = {
        {"write string", 4, 0x3000, "hi", false},
        {"write char", 3, 0x3010, "\n", false},
        {"write char beyond memory", 3, MEM_SIZE, "", false},
        {"string at the last byte", 4, MEM_SIZE - 1, "Z", false},
        {"string beyond memory", 4, 0xFFFFFFF0, "", false},
        {"unknown operation", 7, 0x3000, "", false},
        {"exit", 0x18, 0, "", true},
    };
    put_text(0x3000, "hi");
    put_text(0x3010, "\n");
    // No zero follows this byte in guest memory, so the string starting at 0x3FFF has to end where
    // memory ends.
    guest[MEM_SIZE - 1] = 'Z';
    put_sequence(0x2000);
    for (const semihost_case &c : cases) {
        SCOPED_TRACE(c.name);
        board.stop_requested = 0;
        rv.halt = false;
        rv.PC = 0x2000;
        rv.X[10] = c.a0;
        rv.X[11] = c.a1;
        captured got = capture([&] { board_ebreak_hook(&rv); });
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(rv.PC, 0x2008u);
        EXPECT_EQ(board.stop_requested != 0, c.stops);
        EXPECT_EQ(rv.halt, c.stops);
    }
}

struct report_case {
    const char *name;
    uint32_t pc;
    uint32_t before, after;  // words at pc - 4 and pc + 4 (pc - 4 only when pc > 3)
    const char *err;
};

TEST_F(Services, OtherBreakpointsReportAndStop) {
    // A HALT is an EBREAK after a lui to x0 whose upper 20 bits carry the code: 0x00012037 >> 12
    // is 0x12, or 18. The next rows each lack a part of the semihosting sequence: the nop replaces
    // ENTRY or EXIT, or, at 0x3FFC, the EXIT word would lie at 0x4000, outside memory.
    const report_case cases[] = {
        {"halt", 0x2000, 0x00012037, NOP, "HALT 18 at 00002000, called from 00001234\n"},
        {"halt with the largest code", 0x2000, 0xFFFFF037, NOP, "HALT 1048575 at 00002000, called from 00001234\n"},
        {"after a nop", 0x2000, NOP, EXIT, "unexpected breakpoint at 00002000, ra 00001234\n"},
        {"first marker only", 0x2000, ENTRY, NOP, "unexpected breakpoint at 00002000, ra 00001234\n"},
        {"at address 0", 0, 0, EXIT, "unexpected breakpoint at 00000000, ra 00001234\n"},
        {"sequence cut by the end of memory", MEM_SIZE - 4, ENTRY, 0,
         "unexpected breakpoint at 00003FFC, ra 00001234\n"},
        {"outside memory", 0xFFFFFFF0, 0, 0, "unexpected breakpoint at FFFFFFF0, ra 00001234\n"},
    };
    for (const report_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(guest.begin(), guest.end(), 0);
        if (c.pc < MEM_SIZE) {
            if (c.pc > 3) put_word(c.pc - 4, c.before);
            put_word(c.pc, EBREAK);
            if (c.pc + 8 <= MEM_SIZE) put_word(c.pc + 4, c.after);
        }
        board.stop_requested = 0;
        rv.halt = false;
        rv.PC = c.pc;
        rv.X[1] = 0x1234;
        // The registers look like a valid write-string call, so only the words around the
        // breakpoint can keep the hook from serving it and moving PC on by 8.
        rv.X[10] = 4;
        rv.X[11] = 0;
        captured got = capture([&] { board_ebreak_hook(&rv); });
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(rv.PC, c.pc);
        EXPECT_NE(board.stop_requested, 0);
        EXPECT_TRUE(rv.halt);
    }
}

TEST_F(Services, EcallReportsAndStops) {
    rv.PC = 0x1500;
    captured got = capture([&] { board_ecall_hook(&rv); });
    EXPECT_EQ(got.err, "unhandled ECALL\n");
    EXPECT_EQ(rv.PC, 0x1500u);
    EXPECT_NE(board.stop_requested, 0);
    EXPECT_TRUE(rv.halt);
}

// The two cause registers differ in each row, so reading the wrong one changes the text. The cause
// is printed as a signed number: 0x80000007 becomes 2147483655 - 4294967296 = -2147483641.
TEST_F(Services, TrapReportShowsTheCauseOfTheCurrentPrivilegeLevel) {
    struct {
        uint32_t privilege;
        uint32_t mcause, scause;
        const char *err;
    } cases[] = {
        {PRIV_MACHINE, 0, 6, "trap: cause 0, PC 00001233\n"},
        {2, 4, 6, "trap: cause 4, PC 00001233\n"},
        {PRIV_SUPERVISOR, 4, 6, "trap: cause 6, PC 00001233\n"},
        {PRIV_USER, 4, 2, "trap: cause 2, PC 00001233\n"},
        {PRIV_MACHINE, 0x80000007, 0, "trap: cause -2147483641, PC 00001233\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.privilege);
        board.stop_requested = 0;
        rv.privilege = c.privilege;
        rv.mcause = c.mcause;
        rv.scause = c.scause;
        rv.PC = 0x1233;
        captured got = capture([&] { board_trap_hook(&rv); });
        EXPECT_EQ(got.err, c.err);
        EXPECT_NE(board.stop_requested, 0);
        EXPECT_FALSE(rv.halt) << "the trapping handler ends the slice itself";
    }
}

// The lines --dump-regs adds: pc and fcsr, then four lines of eight integer
// registers and four of float registers, each "name=<8 hex digits>".
bool is_register_dump(const std::string &text, const std::string &pc, const std::string &ra) {
    // Only pc, zero and ra are captured and compared by value; the other registers are checked for
    // form and count. The dump uses lower-case digits, so pc and ra must be passed that way,
    // unlike the upper-case addresses in the reports.
    static const std::regex dump("pc=([0-9a-f]{8}) fcsr=[0-9a-f]{8}\n"
                                 "(zero=[0-9a-f]{8}) (ra=[0-9a-f]{8}) sp=[0-9a-f]{8}( [a-z0-9]+=[0-9a-f]{8}){5}\n"
                                 "(([a-z0-9]+=[0-9a-f]{8} ){7}[a-z0-9]+=[0-9a-f]{8}\n){3}"
                                 "ft0=[0-9a-f]{8}( [a-z0-9]+=[0-9a-f]{8}){7}\n"
                                 "(([a-z0-9]+=[0-9a-f]{8} ){7}[a-z0-9]+=[0-9a-f]{8}\n){2}"
                                 "([a-z0-9]+=[0-9a-f]{8} ){7}ft11=[0-9a-f]{8}\n");
    std::smatch m;
    return std::regex_match(text, m, dump) && m[1] == pc && m[2] == "zero=00000000" && m[3] == "ra=" + ra;
}

// Each way of ending a run, through the whole emulator: status 0 whatever the
// guest did, unless --exit-code asks for the guest's status. The code that
// ends the run is placed at 0x80000 unless the case needs another address,
// and entered with ra = 0x1234. With --dump-regs the registers follow the
// report of a trap, an unhandled ECALL, an unexpected breakpoint and a HALT
// (where pc is the instruction's); with --serial the guest's output, the
// semihosting writes' included, goes to the file alone.
TEST(ServicesGuest, EachEndingOfARun) {
    struct {
        const char *image;
        const char *out;
        const char *err;
        // Applies to the run with --exit-code. HALT 259 gives 3 because a process status keeps
        // eight bits: 259 - 256.
        int guest_status;
        const char *dumped_pc = nullptr;  // --dump-regs adds the registers, at this pc
    } cases[] = {
        {"ending_writes", "hi\ncontinued\n", "", 0},
        {"ending_last_byte", "Z", "", 0},
        {"ending_halt", "", "HALT 18 at 00080004, called from 00001234\n", 18, "00080004"},
        {"ending_after_nop", "", "unexpected breakpoint at 00080004, ra 00001234\n", 1, "00080004"},
        {"ending_at_zero", "", "unexpected breakpoint at 00000000, ra 00001234\n", 1, "00000000"},
        {"ending_last_word", "", "unexpected breakpoint at 000FFFFC, ra 00001234\n", 1, "000ffffc"},
        {"ending_ecall", "", "unhandled ECALL\n", 1, "00080000"},
        {"ending_misaligned_jal", "", "trap: cause 0, PC 00080002\n", 1, "00080002"},
        {"ending_wide_halt", "", "HALT 259 at 00080004, called from 00001234\n", 3, "00080004"},
        {"ending_status", "", "", 7},
        {"ending_application_exit", "", "", 0},
        {"ending_other_reason", "", "", 1},
        {"ending_last_status", "", "", 255},
        {"ending_status_256", "", "", 1},  // not 256, which the shell would see as 0
    };
    for (const auto &c : cases) {
        for (bool exit_code : {false, true}) {
            SCOPED_TRACE(std::string(c.image) + (exit_code ? " --exit-code" : ""));
            std::vector<std::string> args;
            if (exit_code) args.push_back("--exit-code");
            process_result r = run_guest(c.image, args, {.timeout_s = 20});
            EXPECT_EQ(r.status, exit_code ? c.guest_status : 0);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
        SCOPED_TRACE(std::string(c.image) + " --dump-regs --serial");
        temp_dir dir;
        const std::string serial = dir.file("serial");
        process_result r = run_guest(c.image, {"--dump-regs", "--serial", serial}, {.timeout_s = 20});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_text(serial), c.out);
        const std::string report = c.err;
        // The dump follows the report, so the report is compared as a prefix and the rest goes to
        // is_register_dump. An image without a dumped_pc must print nothing beyond its report.
        EXPECT_EQ(r.err.substr(0, report.size()), report);
        if (c.dumped_pc) EXPECT_TRUE(is_register_dump(r.err.substr(report.size()), c.dumped_pc, "00001234")) << r.err;
        else EXPECT_EQ(r.err, report);
    }
}

// The dump shows the values the guest left: an integer register, a float
// register written from it, fcsr as written, and pc at the breakpoint.
TEST(ServicesGuest, DumpShowsTheValuesTheGuestLeft) {
    using namespace rvasm;
    constexpr uint32_t FMV_W_X_FT0_A1 = 0xF0000053 | A1 << 15;  // fmv.w.x ft0, a1
    constexpr uint32_t CSR_FCSR = 0x003;
    // Seven words precede the breakpoint, which puts it at 0x1000 + 7 * 4 = 0x101C. For 0x80000000
    // the first word of li is enough, since the low 12 bits are zero.
    const std::vector<uint32_t> words = program({li(A1, 0x12345678), {FMV_W_X_FT0_A1}, li(A2, 0x65),
                                                 {csrrw(ZERO, CSR_FCSR, A2), li(A0, 0x80000000)[0], ebreak()}});
    std::vector<uint8_t> image;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) image.push_back(uint8_t(w >> 8 * i));
    temp_dir dir;
    process_result r = run_process({veltrin_binary(), "--noscreen", "--dump-regs", dir.write("regs", image)});
    const std::string report = "unexpected breakpoint at 0000101C, ra 00000000\n";
    ASSERT_EQ(r.err.substr(0, report.size()), report);
    const std::string dump = r.err.substr(report.size());
    EXPECT_TRUE(is_register_dump(dump, "0000101c", "00000000")) << dump;
    EXPECT_EQ(dump.rfind("pc=0000101c fcsr=00000065\n", 0), 0u) << dump;
    // The spaces and newlines belong to the search, so a name cannot match as the tail of a longer
    // one. ft1 still being 0 shows that the move to ft0 left its neighbour alone.
    for (const char *value : {" a0=80000000 ", " a1=12345678 ", " a2=00000065 ", "\nft0=12345678 ", " ft1=00000000 "})
        EXPECT_NE(dump.find(value), std::string::npos) << value << "\n" << dump;
}

}  // namespace

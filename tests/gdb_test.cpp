// Debugging a guest with the real gdb-multiarch through the stub: breakpoints,
// registers, variables, steps, watchpoints, float state, interrupting,
// detaching and killing, all against a program built with symbols.
#include <regex>

#include "gdb_stub.h"
#include "guest_run.h"

namespace {

// The emulator runs the .bin while gdb reads symbols from the .elf. Both must come from the same
// build, or breakpoints and variables would be placed at wrong addresses.
const std::string TARGET_IMAGE = std::string(VELTRIN_GUEST_DIR) + "/gdb_target.bin";
const std::string TARGET_ELF = std::string(VELTRIN_GUEST_DIR) + "/gdb_target.elf";

// What the program prints when nobody changes it, up to its instruction count.
const std::string TARGET_OUTPUT = "magic 00001234\nspinning\ncounter 5\ninstret ";

struct debug_run {
    process_result gdb;
    std::string out;  // the guest's output
    std::string err;  // veltrin's standard error
    // Stays -1 when the stub did not start, so a test that expects status 0 fails as well.
    int status = -1;
};

// Starts the target held before its first instruction, runs gdb with the
// commands, and waits for veltrin to end.
debug_run debug_target(const std::vector<std::string> &commands) {
    debug_run run;
    stub_machine machine;
    if (!machine.start(TARGET_IMAGE)) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded here and the caller goes on with an empty run.
        ADD_FAILURE() << "no stub: " << machine.veltrin.err();
        return run;
    }
    // This blocks until gdb has run its commands. The list must end in a way that lets the guest
    // finish or kills it, otherwise the wait for the emulator below runs into its timeout.
    run.gdb = run_process(gdb_argv(TARGET_ELF, machine.port, commands), {.timeout_s = GDB_TIMEOUT_S, .env = GDB_ENV});
    run.status = machine.veltrin.wait_exit(GDB_TIMEOUT_S);
    run.out = machine.veltrin.out();
    run.err = machine.veltrin.err();
    return run;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The values gdb printed for p/x commands ("$1 = 0x117c"), in order.
std::vector<uint32_t> printed_values(const std::string &gdb_out) {
    std::vector<uint32_t> values;
    // Captures the digits after 0x, so a value printed in another form, such as a float, is left
    // out and does not take a place in the result.
    static const std::regex value(R"(\$\d+ = 0x([0-9a-f]+))");
    for (std::sregex_iterator it(gdb_out.begin(), gdb_out.end(), value), end; it != end; ++it)
        values.push_back(uint32_t(std::stoul((*it)[1], nullptr, 16)));
    return values;
}

class GdbStub : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a host without gdb-multiarch
        // reports skipped tests and not failures.
        if (std::string why = gdb_missing(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(GdbStub, BreakpointShowsRegistersAndGlobals) {
    // The last continue matters: it takes the guest from the breakpoint to its end, which the exit
    // message and the complete output depend on.
    debug_run r = debug_target({"break add", "continue", "info registers pc a0 a1 sp", "p/x magic", "continue"});
    const std::string &out = r.gdb.out;
    EXPECT_TRUE(contains(out, "Breakpoint 1, add (a=2, b=3)")) << out;
    // The offset after add shows that gdb stopped past the function's first instruction; a0 and a1
    // must still hold the arguments 2 and 3 there.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(pc\s+0x[0-9a-f]+\s+0x[0-9a-f]+ <add\+\d+>)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(a0\s+0x2\s+2\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(a1\s+0x3\s+3\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(sp\s+0x[0-9a-f]+)"))) << out;
    EXPECT_TRUE(contains(out, "$1 = 0x1234")) << out;
    EXPECT_TRUE(contains(out, "[Inferior 1 (Remote target) exited normally]")) << out;
    EXPECT_TRUE(contains(r.out, TARGET_OUTPUT)) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST_F(GdbStub, SetVarChangesWhatTheGuestPrints) {
    // At the stop in add the guest has not printed magic yet, so the value written to its memory
    // is the one that appears in the output.
    debug_run r = debug_target({"break add", "continue", "set var magic = 0x5678", "continue"});
    EXPECT_TRUE(contains(r.out, "magic 00005678\n")) << r.out << r.gdb.out;
    EXPECT_EQ(r.status, 0);
}

// add's body loads both arguments and adds them: straight-line code.
TEST_F(GdbStub, StepiRunsOneInstructionAtATime) {
    debug_run r = debug_target({"break add", "continue", "p/x $pc", "stepi", "p/x $pc", "stepi", "p/x $pc", "stepi",
                                "p/x $pc", "p/x $a5", "continue"});
    std::vector<uint32_t> v = printed_values(r.gdb.out);
    // Four pc values and one a5. This is an ASSERT because the lines below index the vector.
    ASSERT_EQ(v.size(), 5u) << r.gdb.out;
    EXPECT_EQ(v[1], v[0] + 4);
    EXPECT_EQ(v[2], v[1] + 4);
    EXPECT_EQ(v[3], v[2] + 4);
    EXPECT_EQ(v[4], 5u) << "lw, lw, add: a5 = 2 + 3";
    EXPECT_TRUE(contains(r.out, TARGET_OUTPUT)) << r.out;
}

TEST_F(GdbStub, NextStepsOverACall) {
    debug_run r = debug_target({"break gdb_target.c:22", "continue", "next", "info line *$pc", "p/x sum", "continue"});
    const std::string &out = r.gdb.out;
    EXPECT_TRUE(contains(out, "22\t    int sum = add(2, 3);")) << out;
    EXPECT_TRUE(contains(out, "23\t    counter = sum;")) << out;
    // The arguments appear in the output if gdb stops in add, so their absence shows that next ran
    // the whole call.
    EXPECT_FALSE(contains(out, "add (a=2, b=3)")) << "next entered the call: " << out;
    EXPECT_TRUE(contains(out, "$1 = 0x5")) << out;
    EXPECT_TRUE(contains(r.out, TARGET_OUTPUT)) << r.out;
}

TEST_F(GdbStub, WatchpointFiresAtTheStore) {
    // The stop in add comes before the store to counter, so the watchpoint is in place in time. It
    // gets number 2 after the breakpoint, and delete removes both so that the last continue is not
    // stopped again.
    debug_run r = debug_target({"break add", "continue", "watch counter", "continue", "p/x counter", "delete",
                                "continue"});
    const std::string &out = r.gdb.out;
    EXPECT_TRUE(contains(out, "Hardware watchpoint 2: counter\n\nOld value = 0\nNew value = 5\n")) << out;
    EXPECT_TRUE(contains(out, "$1 = 0x5")) << out;
    EXPECT_TRUE(contains(r.out, TARGET_OUTPUT)) << r.out;
}

TEST_F(GdbStub, ReadAndAccessWatchpoints) {
    // Three continues for three accesses: the store of 5 to counter, the read of magic (4660 is
    // 0x1234) and the load of counter. A load changes nothing, so gdb prints one value and not an
    // old and a new one.
    debug_run r = debug_target({"break add", "continue", "awatch counter", "rwatch magic", "continue", "continue",
                                "continue", "delete", "continue"});
    const std::string &out = r.gdb.out;
    const size_t store = out.find("Hardware access (read/write) watchpoint 2: counter\n\nOld value = 0\nNew value = 5\n");
    const size_t read = out.find("Hardware read watchpoint 3: magic\n\nValue = 4660\n");
    const size_t load = out.find("Hardware access (read/write) watchpoint 2: counter\n\nValue = 5\n");
    // A text that is not found gives npos, the largest value, and a missing load would then pass
    // the order check below; hence these checks as well.
    EXPECT_NE(store, std::string::npos) << out;
    EXPECT_NE(read, std::string::npos) << out;
    EXPECT_NE(load, std::string::npos) << out;
    EXPECT_LT(store, read) << "in the order the program makes them: " << out;
    EXPECT_LT(read, load) << out;
    EXPECT_TRUE(contains(r.out, TARGET_OUTPUT)) << r.out;
}

TEST_F(GdbStub, FloatRegistersAndFcsr) {
    // The stop is in spin and up selects its caller, where third is visible. Each p takes the next
    // number, the assignment to fa0 included, so reading fa0 back is $3 and fcsr is $4.
    debug_run r = debug_target({"break spin", "continue", "up", "p third", "info registers fflags frm fcsr",
                                "p $fa0 = 1.25", "p $fa0", "set var $frm = 2", "p/x $fcsr", "continue"});
    const std::string &out = r.gdb.out;
    EXPECT_TRUE(contains(out, "$1 = 0.666666687")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(fflags\s+0x1\s+NV:0 DZ:0 OF:0 UF:0 NX:1)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(frm\s+0x0\s+FRM:0)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(fcsr\s+0x1\s)"))) << out;
    EXPECT_TRUE(contains(out, "$3 = 1.25")) << out;
    // Rounding mode 2 shifted left by 5 is 0x40, and the inexact flag NX in bit 0 is still set,
    // which gives 0x41.
    EXPECT_TRUE(contains(out, "$4 = 0x41")) << "frm lives in fcsr bits 7..5: " << out;
}

TEST_F(GdbStub, InterruptStopsASpinningGuest) {
    stub_machine machine;
    ASSERT_TRUE(machine.start(TARGET_IMAGE)) << machine.veltrin.err();
    // gdb runs in the background here, not through debug_target(), because the test has to
    // interrupt it while its second continue is waiting.
    background_process gdb;
    ASSERT_TRUE(gdb.start(gdb_argv(TARGET_ELF, machine.port,
                                   {"break main", "continue", "set var hold_in_loop = 1", "continue", "p/x $pc",
                                    "set var hold_in_loop = 0", "continue"}),
                          GDB_ENV));
    // The guest prints this while gdb waits in the second continue; gdb
    // turns its SIGINT into the interrupt byte on the connection.
    ASSERT_TRUE(machine.veltrin.wait_for_output("spinning\n", GDB_TIMEOUT_S)) << machine.veltrin.out();
    gdb.interrupt();
    // After the interrupt gdb goes on with its remaining commands: it clears hold_in_loop, so the
    // guest can leave the loop, and continues to the end.
    EXPECT_EQ(gdb.wait_exit(GDB_TIMEOUT_S), 0);
    EXPECT_TRUE(contains(gdb.out(), "Program received signal SIGINT, Interrupt.")) << gdb.out();
    EXPECT_TRUE(contains(gdb.out(), "in spin ()")) << gdb.out();
    EXPECT_EQ(machine.veltrin.wait_exit(GDB_TIMEOUT_S), 0);
    EXPECT_TRUE(contains(machine.veltrin.out(), TARGET_OUTPUT)) << machine.veltrin.out();
}

TEST_F(GdbStub, DetachLetsTheGuestFinish) {
    // gdb leaves with the guest halfway, so the complete output shows that the stub removed the
    // breakpoint's hold and let the hart run on.
    debug_run r = debug_target({"break add", "continue", "detach"});
    EXPECT_TRUE(contains(r.gdb.out, "[Inferior 1 (Remote target) detached]")) << r.gdb.out;
    EXPECT_TRUE(contains(r.out, TARGET_OUTPUT)) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST_F(GdbStub, KillEndsTheRunAsAnInterruptDoes) {
    debug_run r = debug_target({"break add", "continue", "kill"});
    EXPECT_TRUE(contains(r.gdb.out, "[Inferior 1 (Remote target) killed]")) << r.gdb.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("interrupted at [0-9A-F]{8}\n"))) << r.err;
    // The kill comes at the stop in add, before the guest has printed anything.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

// Stops, steps and watchpoints leave the guest's own count of the
// instructions it ran as it is in a run without gdb.
TEST_F(GdbStub, StopsKeepTheInstructionCountExact) {
    process_result plain = run_guest("gdb_target");
    // The reference run is checked first, since two equally broken outputs would also compare
    // equal.
    ASSERT_TRUE(contains(plain.out, TARGET_OUTPUT)) << plain.out;
    debug_run r = debug_target({"break add", "continue", "stepi", "stepi", "next", "watch counter", "continue",
                                "delete", "break serial_print_dec", "continue", "delete", "continue"});
    // The output ends with the instruction count after "instret", so comparing the whole text
    // would show a single instruction counted twice or missed at a stop.
    EXPECT_EQ(r.out, plain.out) << r.gdb.out;
}

}  // namespace

// The remote protocol below gdb: the framing decoder and encodings as pure
// functions, then the stub over a raw socket, with malformed and unusual
// packets, lost and extra clients, and the ends of the machine as gdb sees them.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "gdb_protocol.h"
#include "gdb_stub.h"
#include "rvasm.h"

namespace {

// ---- framing ----

struct decoded {
    std::vector<gdb_event> events;  // the events other than GDB_EVENT_NONE
    // Holds the data of the latest whole packet and stays empty when none came, which is why the
    // error cases below expect "".
    std::string last_data;
};

// One decoder takes the bytes singly, so a packet's state carries over from byte to byte. The data
// is copied at the moment of its GDB_EVENT_PACKET, before a later packet can replace it: for "?"
// followed by "g" the result is two events and the data "g".
decoded decode(const std::string &bytes) {
    gdb_decoder d;
    decoded result;
    for (char c : bytes) {
        gdb_event e = gdb_decode_byte(&d, uint8_t(c));
        if (e == GDB_EVENT_NONE) continue;
        result.events.push_back(e);
        if (e == GDB_EVENT_PACKET) result.last_data = d.data;
    }
    return result;
}

TEST(GdbProtocol, DecoderEvents) {
    struct decoder_case {
        const char *name;
        std::string bytes;
        std::vector<gdb_event> events;
        std::string data;
    };
    // One byte more than the decoder accepts; substr(1) below cuts it to exactly GDB_PACKET_MAX,
    // so the two cases pin the limit from both sides.
    const std::string long_data(GDB_PACKET_MAX + 1, 'm');
    // The checksum of "?" is its own code, 3f, so #40 is wrong by one. The expected events are the
    // complete list: a stray byte that raised an event of its own would fail the comparison.
    const std::vector<decoder_case> cases = {
        {"a packet", gdb_frame("qSupported"), {GDB_EVENT_PACKET}, "qSupported"},
        {"an empty packet", "$#00", {GDB_EVENT_PACKET}, ""},
        {"upper-case checksum digits", "$X#58", {GDB_EVENT_PACKET}, "X"},
        {"a bad checksum", "$?#40", {GDB_EVENT_BAD_CHECKSUM}, ""},
        {"a checksum that is not hexadecimal", "$?#zz", {GDB_EVENT_BAD_CHECKSUM}, ""},
        {"acks and stray bytes are nothing", "+xyz\n" + gdb_frame("g"), {GDB_EVENT_PACKET}, "g"},
        {"a nack", "-", {GDB_EVENT_NACK}, ""},
        {"the interrupt byte", "\x03", {GDB_EVENT_INTERRUPT}, ""},
        {"0x03 inside a packet is data", gdb_frame("X0,1:\x03"), {GDB_EVENT_PACKET}, "X0,1:\x03"},
        {"a fresh '$' drops a broken packet", "$m0,4$?#3f", {GDB_EVENT_PACKET}, "?"},
        {"an over-long packet", gdb_frame(long_data), {GDB_EVENT_TOO_LONG}, ""},
        {"the longest packet", gdb_frame(long_data.substr(1)), {GDB_EVENT_PACKET}, long_data.substr(1)},
        {"two packets", gdb_frame("?") + "+" + gdb_frame("g"), {GDB_EVENT_PACKET, GDB_EVENT_PACKET}, "g"},
    };
    for (const decoder_case &c : cases) {
        decoded d = decode(c.bytes);
        EXPECT_EQ(d.events, c.events) << c.name;
        EXPECT_EQ(d.last_data, c.data) << c.name;
    }
}

// For "OK" the sum is 0x4f + 0x4b = 0x9a. An empty packet sums to zero and still carries both
// digits.
TEST(GdbProtocol, FrameChecksumIsTheByteSumModulo256) {
    EXPECT_EQ(gdb_frame("?"), "$?#3f");
    EXPECT_EQ(gdb_frame(""), "$#00");
    EXPECT_EQ(gdb_frame("OK"), "$OK#9a");
}

TEST(GdbProtocol, EscapedBinaryRoundTrips) {
    // The length is given because the string holds a NUL, at which the constructor without a
    // length would stop.
    const std::string bytes = std::string("a$#}*\0\xff", 7);
    const std::string escaped = gdb_escape(bytes);
    // An escaped byte becomes '}' and the byte with bit 0x20 flipped: '$' 0x24 gives 0x04, '#'
    // 0x23 gives 0x03, '}' 0x7d gives ']' 0x5d and '*' 0x2a gives 0x0a. Four escapes make 11 bytes
    // out of 7; NUL and 0xff pass unchanged.
    EXPECT_EQ(escaped, std::string("a}\x04}\x03}]}\x0a\0\xff", 11));
    std::string back;
    ASSERT_TRUE(gdb_unescape(escaped, &back));
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(gdb_unescape("ab}", &back)) << "an escape at the very end";
}

TEST(GdbProtocol, NumbersAndHex) {
    std::string_view text = "1f,rest";
    uint32_t v = 0;
    // Takes the hexadecimal digits off the front of the view and leaves the separator, so a caller
    // can go on parsing from there.
    ASSERT_TRUE(gdb_take_number(&text, &v));
    EXPECT_EQ(v, 0x1fu);
    EXPECT_EQ(text, ",rest");
    // Nine digits, 2^32: the smallest value that no longer fits.
    text = "100000000";
    EXPECT_FALSE(gdb_take_number(&text, &v)) << "more than 32 bits";
    text = ",";
    EXPECT_FALSE(gdb_take_number(&text, &v)) << "no digits";
    // Words travel as their bytes in memory order, lowest first: 78 56 34 12 is 0x12345678. Seven
    // digits do not make a whole word and are refused.
    ASSERT_TRUE(gdb_decode_word("78563412", &v));
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_FALSE(gdb_decode_word("7856341", &v));
    std::string bytes;
    EXPECT_FALSE(gdb_decode_hex("0g", &bytes));
    std::string hex;
    gdb_append_word(&hex, 0x1000);
    EXPECT_EQ(hex, "00100000");
}

// ---- the stub over a raw socket ----

// Little-endian bytes of instruction words (GNU assembler encodings).
std::vector<uint8_t> image_of(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    // The multiplication binds before the shift, so the shifts are 0, 8, 16 and 24 and the low
    // byte comes first: 0x0000006f becomes 6f 00 00 00, the bytes that m1000,4 reads back below.
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(w >> 8 * i));
    return bytes;
}

// Because it jumps to itself, the PC is 00001000 however long the guest has run, and the tests can
// expect exact addresses after an interrupt.
constexpr uint32_t SPIN = 0x0000006f;  // j .

// The stub over a spinning guest, held before its first instruction.
class GdbRawSocket : public ::testing::Test {
protected:
    void SetUp() override {
        // The default arguments of start() include --gdb-wait, which holds the guest. The port is
        // known after start() has read it from standard error, so the client must connect second.
        ASSERT_TRUE(machine.start(images.write("spin.bin", image_of({SPIN})))) << machine.veltrin.err();
        ASSERT_TRUE(client.connect_to(machine.port));
    }
    // Members are destroyed in reverse order: the client closes its connection before the
    // emulator's object goes, and the directory of the image goes last.
    temp_dir images;
    stub_machine machine;
    raw_client client;
};

TEST_F(GdbRawSocket, PacketsGetTheProtocolsAnswers) {
    struct exchange {
        std::string request;
        std::string reply;
    };
    // The rows share one session and their order matters. P20 moves the pc to 0x1004 and a later
    // row puts it back; the second z0 fails because the first removed the breakpoint; m2000,2
    // reads what the M before it wrote. The two M rows after it fail on an odd number of digits
    // and on a length of 3 with two bytes of data.
    const std::vector<exchange> table = {
        {"?", "S05"},
        {"qAttached", "1"},
        {"qC", "QC1"},
        {"Hg0", "OK"},
        {"vCont?", "vCont;c;C;s;S"},
        {"qNoSuchQuery", ""},
        {"vNoSuchThing", ""},
        {"!", ""},
        {"p20", "00100000"},         // pc at the load address
        {"P20=04100000", "OK"},
        {"p20", "04100000"},
        {"P20=00100000", "OK"},
        {"P0=ffffffff", "OK"},       // x0 stays zero
        {"p0", "00000000"},
        {"p44", "00000000"},         // fcsr
        {"p45", "E01"},              // past the description
        {"P2=zz", "E01"},
        {"m1000,4", "6f000000"},
        {"m1000", "E01"},
        {"mffffffcc,1", "02"},       // the serial status register as the board reads it
        {"mfffffff0,4", "00000000"}, // nothing mapped there
        {"Z0,1000,4", "OK"},
        {"z0,1000,4", "OK"},
        {"z0,1000,4", "E01"},        // no longer there
        {"Z2,ffffffc0,4", "E01"},    // watchpoints only on RAM
        {"Z3,2000,0", "E01"},
        {"Z9,1000,4", ""},
        {"Z0", "E01"},
        {"M2000,2:abcd", "OK"},
        {"m2000,2", "abcd"},
        {"M2000,2:abc", "E01"},
        {"M2000,3:abcd", "E01"},
        {"X2000,0:", "OK"},          // gdb's probe for binary writes
        {"vCont;x", "E01"},
    };
    for (const exchange &e : table) {
        EXPECT_EQ(client.request(e.request), e.reply) << e.request;
        // Holds what came before the reply's '$', so this demands exactly one '+' per request,
        // including those answered with an error or an empty packet.
        EXPECT_EQ(client.acks(), "+") << e.request;
    }
    // 68 registers of 8 hex digits each: x0 to x31, pc, f0 to f31, fflags, frm and fcsr.
    EXPECT_EQ(client.request("g").size(), 68u * 8);
    EXPECT_NE(client.request("qSupported:multiprocess+;swbreak+").find("PacketSize=4000;qXfer:features:read+"),
              std::string::npos);
    // The first letter of the reply tells whether more follows: 'l' marks the last piece, 'm' a
    // partial one. Offset and length are hexadecimal, so 0,10 below yields 16 characters of the
    // document.
    const std::string xml = client.request("qXfer:features:read:target.xml:0,ffff");
    EXPECT_EQ(xml.substr(0, 6), "l<?xml");
    EXPECT_NE(xml.find("<architecture>riscv:rv32</architecture>"), std::string::npos);
    EXPECT_EQ(client.request("qXfer:features:read:target.xml:0,10"), "m<?xml version=\"1");
    EXPECT_EQ(client.request("qXfer:features:read:other.xml:0,10"), "E00");
}

TEST_F(GdbRawSocket, BinaryWritesUndoTheirEscapes) {
    // The bytes '#', '$', '}' and '*' go escaped; 0x03 and 0xff go raw.
    const std::string data = std::string("}\x03}\x04}]}\x0a\x03\xff", 10);
    // The length 6 counts the bytes after unescaping, although 10 characters are sent: four
    // escaped pairs and two raw bytes. The raw 0x03 must arrive as data and not as an interrupt.
    EXPECT_EQ(client.request("X2000,6:" + data), "OK");
    EXPECT_EQ(client.request("m2000,6"), "23247d2a03ff");
    EXPECT_EQ(client.request("X2000,2:}"), "E01") << "an escape at the end";
}

TEST_F(GdbRawSocket, BadChecksumsAndOverlongPacketsAreAnswered) {
    // The right checksum would be 3f. The stub answers with a lone '-' and no packet, so reply()
    // would wait in vain here; acks_only() takes the single byte.
    client.send_bytes("$?#00");
    EXPECT_EQ(client.acks_only(1), "-");
    // '-' from the client asks for the last reply again.
    EXPECT_EQ(client.request("qC"), "QC1");
    client.send_bytes("-");
    EXPECT_EQ(client.reply(), "QC1");
    // The address and comma come on top of GDB_PACKET_MAX zeros, so the packet is over the limit.
    // It is acknowledged with '+' and then refused with E01, since a '-' would ask the client to
    // send the same packet again.
    EXPECT_EQ(client.request("m1000," + std::string(GDB_PACKET_MAX, '0') + "4"), "E01");
    EXPECT_EQ(client.acks(), "+");
    EXPECT_EQ(client.request("?"), "S05") << "the stream is still in step";
}

TEST_F(GdbRawSocket, StepContinueAndInterrupt) {
    EXPECT_EQ(client.request("s"), "T05");
    EXPECT_EQ(client.request("p20"), "00100000") << "j . stays where it is";
    EXPECT_EQ(client.request("vCont;s:1"), "T05");
    // Sent without waiting, because c is answered when the guest stops and this guest does not
    // stop by itself.
    client.send_bytes(gdb_frame("c"));
    EXPECT_EQ(client.reply(0.3), "<none>") << "the guest spins on";
    // The interrupt is a bare byte outside any packet; the 02 in the reply is SIGINT.
    client.send_bytes("\x03");
    EXPECT_EQ(client.reply(), "T02");
    EXPECT_EQ(client.request("Z0,1000,4"), "OK");
    // Continuing from a breakpoint runs its instruction, which jumps back to it.
    EXPECT_EQ(client.request("c"), "T05swbreak:;");
    EXPECT_EQ(client.request("z0,1000,4"), "OK");
    EXPECT_EQ(client.request("Z1,1000,4"), "OK");
    EXPECT_EQ(client.request("vCont;c"), "T05hwbreak:;");
    // The OK must arrive before the stub closes the connection, so the reply is read first and the
    // close awaited after it.
    EXPECT_EQ(client.request("D"), "OK");
    EXPECT_TRUE(client.closed_by_peer(GDB_TIMEOUT_S));
}

// gdb's register numbers in the order of a g packet: x0..x31, pc, f0..f31,
// then fflags, frm and fcsr (65, the first CSR number, is not in it).
std::vector<uint32_t> g_packet_numbers() {
    std::vector<uint32_t> numbers;
    // 0 to 31 are x0 to x31, 32 is the pc (hence p20 in hexadecimal) and 33 to 64 are f0 to f31.
    for (uint32_t n = 0; n <= 64; n++) numbers.push_back(n);
    for (uint32_t n : {66u, 67u, 68u}) numbers.push_back(n);
    return numbers;
}

std::string word_hex(uint32_t value) {
    std::string hex;
    gdb_append_word(&hex, value);
    return hex;
}

// Every register sits at its own place of g and G, as p and P name it: a
// value of its own in each (fflags 5 and frm 7 are fields of fcsr e5).
TEST_F(GdbRawSocket, EveryRegisterHasItsPlaceInGAndG) {
    // x0 is expected as 0 since writes to it do not stick. The others get their number plus one in
    // each byte: x1 is 02020202, and 58580202 with the salt below. The last three ignore the salt
    // and agree with each other, as fcsr is frm << 5 | fflags = 7 << 5 | 5 = e5; otherwise writing
    // one would change what the others read.
    const auto value_of = [](uint32_t n, uint32_t salt) {
        if (n == 0) return 0u;
        if (n >= 66) return n == 66 ? 0x05u : n == 67 ? 0x07u : 0xe5u;
        return (n + 1) * 0x01010101u ^ salt;
    };
    std::string expected;
    for (uint32_t n : g_packet_numbers()) {
        char request[32];
        std::snprintf(request, sizeof request, "P%x=", n);
        EXPECT_EQ(client.request(request + word_hex(value_of(n, 0))), "OK") << n;
        expected += word_hex(value_of(n, 0));
    }
    EXPECT_EQ(client.request("g"), expected);
    std::string packet;
    // The salt makes these values differ from those P wrote, so reading them back with p shows
    // that G stored them. A register at the wrong place in the packet would show its neighbour's
    // value.
    for (uint32_t n : g_packet_numbers()) packet += word_hex(value_of(n, 0x5a5a0000));
    EXPECT_EQ(client.request("G" + packet), "OK");
    for (uint32_t n : g_packet_numbers()) {
        char request[16];
        std::snprintf(request, sizeof request, "p%x", n);
        EXPECT_EQ(client.request(request), word_hex(value_of(n, 0x5a5a0000))) << n;
    }
}

TEST_F(GdbRawSocket, SecondClientIsRefused) {
    raw_client second;
    // The refusal does not show here: the connection is made first and then closed by the stub,
    // which is what the next line waits for.
    ASSERT_TRUE(second.connect_to(machine.port));
    EXPECT_TRUE(second.closed_by_peer(GDB_TIMEOUT_S));
    EXPECT_EQ(client.request("?"), "S05") << "the first client keeps its connection";
}

TEST_F(GdbRawSocket, ClientLostMidPacketLetsTheGuestRunAndAnotherAttach) {
    // The packet has no '#', so the stub is left in the middle of it when the client goes. The
    // next client's "?" must not be taken as the rest of it.
    client.send_bytes("$m1000,");
    client.close_connection();
    raw_client next;
    ASSERT_TRUE(next.connect_to(machine.port));
    EXPECT_EQ(next.request("?"), "S05");
    EXPECT_EQ(next.request("m1000,4"), "6f000000");
    next.send_bytes(gdb_frame("k"));
    EXPECT_EQ(machine.veltrin.wait_exit(GDB_TIMEOUT_S), 0);
    // The first line of standard error is the stub's listening message, which start() waited for;
    // the comparison begins after it.
    EXPECT_EQ(machine.veltrin.err().substr(machine.veltrin.err().find('\n') + 1), "interrupted at 00001000\n");
}

// With gdb attached each end of the machine stops the hart and is reported
// (the board's report still goes to standard error); continuing then ends
// the run as it would have ended without gdb.
TEST(GdbMachineEnds, StopTheHartAndReachGdb) {
    struct end_case {
        const char *name;
        std::vector<uint8_t> image;
        std::string stop_reply;
        std::string report;
    };
    // The number after T is gdb's signal: 04 SIGILL, 05 SIGTRAP, 0a SIGBUS, 0b SIGSEGV, 0c SIGSYS.
    // In the HALT case 0x00005037 is lui x0, 5, which carries the 5 of the report; with a plain
    // nop before it the same EBREAK is unexpected. The last case loads 0x00200000 into t0 and
    // jumps there.
    const std::vector<end_case> cases = {
        {"illegal instruction", image_of({0xffffffff}), "T04", "trap: cause 2, PC 00001000\n"},
        {"misaligned jump", image_of({0x0020006f}), "T0a", "trap: cause 0, PC 00001002\n"},  // jal x0, 2
        {"unhandled ECALL", image_of({0x00000073}), "T0c", "unhandled ECALL\n"},
        {"HALT", image_of({0x00005037, 0x00100073}), "T05", "HALT 5 at 00001004, called from 00000000\n"},
        {"unexpected EBREAK", image_of({0x00000013, 0x00100073}), "T05", "unexpected breakpoint at 00001004, ra 00000000\n"},
        {"fetch outside memory", image_of({0x002002b7, 0x00028067}), "T0b", "fetch outside memory at 00200000\n"},
    };
    for (const end_case &c : cases) {
        // Each case ends its emulator, so each needs a process of its own.
        temp_dir dir;
        stub_machine machine;
        ASSERT_TRUE(machine.start(dir.write("end.bin", c.image))) << c.name;
        raw_client client;
        ASSERT_TRUE(client.connect_to(machine.port)) << c.name;
        EXPECT_EQ(client.request("c"), c.stop_reply) << c.name;
        // Asking again repeats the stop and must not let the hart go on; the c after it ends the
        // run.
        EXPECT_EQ(client.request("?"), c.stop_reply) << c.name;
        EXPECT_EQ(client.request("c"), "W00") << c.name;
        EXPECT_EQ(machine.veltrin.wait_exit(GDB_TIMEOUT_S), 0) << c.name;
        const std::string &err = machine.veltrin.err();
        // Equality, not a search: the report must appear once, although the end was met both at
        // the stop and on continuing.
        EXPECT_EQ(err.substr(err.find('\n') + 1), c.report) << c.name;
    }
}

TEST(GdbMachineEnds, SemihostingExitTellsGdbTheCode) {
    temp_dir dir;
    stub_machine machine;
    // li a0, 0x18; li a1, 3; the semihosting sequence
    ASSERT_TRUE(machine.start(dir.write("exit.bin", image_of({0x01800513, 0x00300593, 0x01f01013, 0x00100073, 0x40705013}))));
    raw_client client;
    ASSERT_TRUE(client.connect_to(machine.port));
    // The guest's code 3 reaches gdb in one c, without a stop before it, while the emulator itself
    // still exits with 0.
    EXPECT_EQ(client.request("c"), "W03");
    EXPECT_EQ(machine.veltrin.wait_exit(GDB_TIMEOUT_S), 0);
}

TEST(GdbMachineEnds, WithoutAClientTheRunEndsAsAlways) {
    temp_dir dir;
    stub_machine machine;
    // The empty list replaces the default --gdb-wait, so the guest starts without waiting for a
    // client.
    ASSERT_TRUE(machine.start(dir.write("ecall.bin", image_of({0x00000073})), {}));
    EXPECT_EQ(machine.veltrin.wait_exit(GDB_TIMEOUT_S), 0);
    EXPECT_EQ(machine.veltrin.err().substr(machine.veltrin.err().find('\n') + 1), "unhandled ECALL\n");
}

// Accesses just before and just after a watched range pass; the first
// access that touches it stops the hart before it takes effect.
TEST(GdbWatchpoints, OnlyTheWatchedBytesStopTheHart) {
    using namespace rvasm;
    temp_dir dir;
    stub_machine machine;
    ASSERT_TRUE(machine.start(dir.write("watch.bin", image_of({
                                  lui(T0, 2),        // 1000: t0 = 2000
                                  sb(ZERO, -1, T0),  // 1004: the byte before 2000..2003
                                  sb(ZERO, 4, T0),   // 1008: the byte after
                                  lb(T1, 4, T0),     // 100c
                                  lb(T1, -1, T0),    // 1010
                                  sb(ZERO, 3, T0),   // 1014: the last watched byte
                                  lw(T1, 0, T0),     // 1018
                                  SPIN,              // 101c
                              }))));
    raw_client client;
    ASSERT_TRUE(client.connect_to(machine.port));
    // The reply names the byte accessed, not the start of the range. For 2,2000,4 the stores to
    // 1fff and 2004 pass and the one to 2003 stops with the pc at 1014, its own address. The read
    // watch lets that store pass and stops at the lw of 2000, at 1018.
    const struct {
        const char *point;
        const char *stop;
        const char *pc;
    } cases[] = {
        {"2,2000,4", "T05watch:2003;", "14100000"},
        {"3,2000,4", "T05rwatch:2000;", "18100000"},
        {"4,2000,4", "T05awatch:2003;", "14100000"},
        {"2,2004,1", "T05watch:2004;", "08100000"},
        {"3,1fff,1", "T05rwatch:1fff;", "10100000"},
    };
    for (const auto &c : cases) {
        // Returns to the first instruction, so each case runs the same accesses; the z at the end
        // of the loop keeps its watchpoint out of the next case.
        EXPECT_EQ(client.request("P20=00100000"), "OK") << c.point;
        EXPECT_EQ(client.request(std::string("Z") + c.point), "OK") << c.point;
        EXPECT_EQ(client.request("c"), c.stop) << c.point;
        EXPECT_EQ(client.request("p20"), c.pc) << c.point;
        EXPECT_EQ(client.request(std::string("z") + c.point), "OK") << c.point;
    }
}

// A client that asks and asks and never reads what it asked for holds off
// neither the interrupt nor the service manager's SIGTERM.
TEST(GdbMachineEnds, AClientThatNeverReadsDoesNotHoldOffTheSignals) {
    for (int signal : {SIGTERM, SIGINT}) {
        temp_dir dir;
        stub_machine machine;
        ASSERT_TRUE(machine.start(dir.write("spin.bin", image_of({SPIN}))));
        raw_client client;
        ASSERT_TRUE(client.connect_to(machine.port));
        // Each request of 13 bytes asks for 0x800 bytes, 4096 hex digits of reply, so the unread
        // replies soon fill the connection. flood() returns once the stub has stopped taking
        // requests or its limit is reached.
        EXPECT_GT(client.flood("m1000,800"), 0u) << strsignal(signal);
        kill(machine.veltrin.pid(), signal);
        // The client is still connected here, so it is the signal and not a lost connection that
        // must end the process.
        EXPECT_EQ(machine.veltrin.wait_exit(3 * BUILD_SLOWDOWN), 0) << strsignal(signal);
        const std::string &err = machine.veltrin.err();
        EXPECT_EQ(err.substr(err.find('\n') + 1), "interrupted at 00001000\n") << strsignal(signal);
    }
}

// ---- start-up ----

TEST(GdbStartup, RefusedPortEndsBeforeAnythingRuns) {
    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port in addr is 0, so the system picks a free one and getsockname() below tells which.
    // The socket keeps listening until the emulator has ended, so the port stays taken for the
    // whole run.
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr *>(&addr), &length), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    temp_dir dir;
    const std::string image = dir.write("spin.bin", image_of({SPIN}));
    process_result r = run_process({veltrin_binary(), "--noscreen", "--gdb", port, image}, {.timeout_s = 20});
    close(busy);
    EXPECT_EQ(r.status, 1);
    // Compares the beginning alone, as the system's own error text follows; the next check limits
    // the message to one line.
    EXPECT_EQ(r.err.rfind("cannot listen for gdb on 127.0.0.1:" + port + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(image + ".elf")) << "nothing written";
}

TEST(GdbStartup, BadOptionsAreRefused) {
    temp_dir dir;
    const std::string image = dir.write("spin.bin", image_of({SPIN}));
    // 65536 is the first number past the range, while 0 is valid and lets the system choose, as
    // stub_machine does.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--gdb", "abc"}, "gdb port abc is not a number from 0 to 65535\n"},
        {{"--gdb", "65536"}, "gdb port 65536 is not a number from 0 to 65535\n"},
        {{"--gdb", "-1"}, "gdb port -1 is not a number from 0 to 65535\n"},
        {{"--gdb-wait"}, "--gdb-wait needs --gdb <port>\n"},
    };
    for (const auto &[options, message] : cases) {
        std::vector<std::string> argv = {veltrin_binary(), "--noscreen"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(image);
        process_result r = run_process(argv, {.timeout_s = 20});
        EXPECT_EQ(r.status, 1) << message;
        // The message must be the whole of standard error, so nothing else may be reported before
        // the refusal.
        EXPECT_EQ(r.err, message);
    }
}

TEST(GdbStartup, ListensOnLoopbackOnly) {
    temp_dir dir;
    stub_machine machine;
    ASSERT_TRUE(machine.start(dir.write("spin.bin", image_of({SPIN}))));
    // The same port on another local address of this host is not served.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(machine.port);
    addr.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
    EXPECT_NE(connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(probe);
}

}  // namespace

// Macro-op fusion over blocks decoded from real encodings: which records are
// fused, how the fused records are encoded, and how the block's list and the
// pools are repaired.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "memory_hart.h"

using namespace rvasm;

namespace {

// ---- the encoder, against the GNU assembler ----

struct encoding_case {
    // Shown only in a failure message. Nothing here assembles it, so an entry is tied to its
    // assembled word by position alone.
    const char *text;
    // Computed by the same encoder helpers that build the programs in the tests below, so a wrong
    // helper would also make those tests run on wrong instructions.
    uint32_t word;
};

// The lines of data/encode_cases.s, in order.
const encoding_case ENCODINGS[] = {
    {"lui a0, 0x12345", lui(A0, 0x12345)},
    {"lui t6, 0xfffff", lui(T6, 0xfffff)},
    {"auipc s1, 0x80000", auipc(S1, 0x80000)},
    {"jal ra, .+1048574", jal(RA, 1048574)},
    {"jal zero, .-1048576", jal(ZERO, -1048576)},
    {"jal a0, .+2048", jal(A0, 2048)},
    {"jalr ra, -2048(t0)", jalr(RA, -2048, T0)},
    {"beq a0, a1, .-4096", beq(A0, A1, -4096)},
    {"bne t1, zero, .+4094", bne(T1, ZERO, 4094)},
    {"blt a2, a3, .+2048", blt(A2, A3, 2048)},
    {"bge a4, a5, .-2", bge(A4, A5, -2)},
    {"bltu s2, s3, .+16", bltu(S2, S3, 16)},
    {"bgeu t3, t4, .-8", bgeu(T3, T4, -8)},
    {"lb a0, -1(a1)", lb(A0, -1, A1)},
    {"lw zero, 2047(s0)", lw(ZERO, 2047, S0)},
    {"lbu a2, 3(a3)", lbu(A2, 3, A3)},
    {"sb a0, -2048(a1)", sb(A0, -2048, A1)},
    {"sw t1, 8(t0)", sw(T1, 8, T0)},
    {"sw a5, -4(sp)", sw(A5, -4, SP)},
    {"addi a7, zero, 93", addi(A7, ZERO, 93)},
    {"addi a0, a0, -1", addi(A0, A0, -1)},
    {"slti a1, a2, -2048", slti(A1, A2, -2048)},
    {"sltiu a1, a2, 2047", sltiu(A1, A2, 2047)},
    {"xori t0, t1, -1", xori(T0, T1, -1)},
    {"ori t2, s0, 0x555", ori(T2, S0, 0x555)},
    {"andi s1, a0, -1366", andi(S1, A0, -1366)},
    {"slli a0, a0, 31", slli(A0, A0, 31)},
    {"srli a1, a2, 1", srli(A1, A2, 1)},
    {"srai a3, a4, 3", srai(A3, A4, 3)},
    {"add a0, a1, t0", add(A0, A1, T0)},
    {"sub s2, s3, s4", sub(S2, S3, S4)},
    {"sll t3, t4, t5", sll(T3, T4, T5)},
    {"slt a0, a1, a2", slt(A0, A1, A2)},
    {"sltu a3, a4, a5", sltu(A3, A4, A5)},
    {"xor a6, a7, s5", xor_(A6, A7, S5)},
    {"srl s6, s7, s8", srl(S6, S7, S8)},
    {"sra s9, s10, s11", sra(S9, S10, S11)},
    {"or t6, ra, sp", or_(T6, RA, SP)},
    {"and gp, tp, t0", and_(GP, TP, T0)},
    {"mul a0, a1, a2", mul(A0, A1, A2)},
    {"mulh a3, a4, a5", mulh(A3, A4, A5)},
    {"mulhsu t0, t1, t2", mulhsu(T0, T1, T2)},
    {"mulhu s0, s1, s2", mulhu(S0, S1, S2)},
    {"div a0, a1, a2", div(A0, A1, A2)},
    {"divu a3, a4, a5", divu(A3, A4, A5)},
    {"rem t3, t4, t5", rem(T3, T4, T5)},
    {"remu t6, s3, s4", remu(T6, S3, S4)},
    {"ecall", ecall()},
    {"ebreak", ebreak()},
    {"csrrs zero, 0xc00, zero", csrrs(ZERO, 0xC00, ZERO)},
    {"csrrw a0, 0x340, a1", csrrw(A0, 0x340, A1)},
    {"lr.w a0, (a1)", lr_w(A0, A1)},
    {"sc.w t1, t2, (a0)", sc_w(T1, T2, A0)},
    {"amoadd.w a0, a1, (a2)", amoadd_w(A0, A1, A2)},
};

// Compares each helper's word with the one the assembler produced at the same index. Many operands
// sit at the edge of their field, such as jal's offsets 1048574 and -1048576, where a misplaced or
// wrongly extended immediate bit would show.
TEST(PassEncoder, EveryEncodingIsTheAssemblers) {
#ifndef ENCODE_CASES_BINARY
    GTEST_SKIP() << "no RISC-V assembler at build time";
#else
    std::ifstream in(ENCODE_CASES_BINARY, std::ios::binary);
    ASSERT_TRUE(in) << ENCODE_CASES_BINARY;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Exactly four bytes per entry are required before the loop indexes the buffer. A line added
    // to only one of the two lists, or an instruction assembled to a two-byte form, changes the
    // size and stops the test here instead of shifting every later comparison.
    ASSERT_EQ(bytes.size(), std::size(ENCODINGS) * 4);
    for (size_t i = 0; i < std::size(ENCODINGS); i++) {
        uint32_t word;
        // Copied rather than read through a cast pointer, because a char buffer promises neither
        // the alignment nor the type of a uint32_t. The value comes out in host byte order, so it
        // matches the little-endian instruction words on a little-endian host.
        std::memcpy(&word, &bytes[i * 4], 4);
        EXPECT_EQ(ENCODINGS[i].word, word) << ENCODINGS[i].text;
    }
#endif
}

// ---- the walk ----

std::vector<uint32_t> repeated(int n, uint32_t (*word)(int i)) {
    // The index runs from 0, so repeated(17, ...) with sw(A0, 4 * i, SP) stores at offsets 0 to
    // 64. The callback is a plain function pointer, which means a lambda passed here cannot
    // capture anything.
    std::vector<uint32_t> words;
    for (int i = 0; i < n; i++) words.push_back(word(i));
    return words;
}

// One block and the record list expected from it. The words are decoded at 0x1000, and branch
// offsets count from the branch's own address there.
struct fusion_case {
    // Reduced to its letters and digits to form the test's name, so two cases must differ in more
    // than spaces and punctuation.
    const char *name;
    std::vector<uint32_t> words;
    bool propagate_first;  // as translation does; off to reach what propagation would fold
    // Kinds are in list order, separated by spaces. In "lui+add" one add record carries the lui
    // before it, whereas "lui add" is two records.
    const char *kinds;     // the records after the passes
};

// The cases also fix which form wins when several could apply. A run takes its members before a
// pair can: lw, lw, addi gives "fuse4 addi", not a lone lw and a fuse11. A run that is too long
// leaves its surplus at the front, so twenty sw become four single records and a group of sixteen.
// Some cases must stay apart because of a register conflict: after lw a1, 0(a1), the addi has to
// add 4 to the loaded value, so the two are not joined.
const fusion_case FUSION_CASES[] = {
    {"seventeen sw: the first stays single", repeated(17, [](int i) { return sw(A0, 4 * i, SP); }), true, "sw fuse3"},
    {"twenty sw: only the last sixteen form a group", repeated(20, [](int i) { return sw(A0, 4 * i, SP); }), true,
     "sw sw sw sw fuse3"},
    {"sixteen lw", repeated(16, [](int i) { return lw(A0 + i % 6, 4 * i, SP); }), true, "fuse4"},
    {"two lw", {lw(A0, 0, SP), lw(A1, 4, SP)}, true, "fuse4"},
    {"a lone sw at the end stays", {lw(A0, 0, A1), sw(A0, 0, A2)}, true, "lw sw"},
    {"lw then addi on its base", {lw(A0, 0, A1), addi(A1, A1, 4)}, true, "fuse11"},
    {"lw into its own base then addi", {lw(A1, 0, A1), addi(A1, A1, 4)}, true, "lw addi"},
    {"lw then addi on another register", {lw(A0, 0, A1), addi(A2, A1, 4)}, true, "lw addi"},
    {"a lw run takes the lw before a pair forms", {lw(A0, 0, A1), lw(A3, 4, A1), addi(A1, A1, 8)}, true,
     "fuse4 addi"},
    {"lui then sw of its own register", {lui(T0, 0x12), sw(T0, 0, T0)}, true, "lui sw"},
    {"lui then sw based on it", {lui(T0, 0x12), sw(T1, 8, T0)}, true, "fuse10"},
    {"lui then sw based elsewhere", {lui(T0, 0x12), sw(T1, 8, T2)}, true, "lui sw"},
    {"lui then lw based on it", {lui(T0, 0x12), lw(A0, 8, T0)}, true, "fuse9"},
    {"lui then add reading it second", {lui(T0, 0x12), add(A0, A1, T0)}, true, "fuse2"},
    {"lui then add reading it first", {lui(T0, 0x12), add(A0, T0, A1)}, true, "fuse2"},
    {"lui then add not reading it: the add carries it", {lui(T0, 0x12), add(A0, A1, A2)}, true, "lui+add"},
    {"lui then addi on it, unpropagated", {lui(A0, 1), addi(A0, A0, 0x23)}, false, "fuse8"},
    {"lui then addi on it, propagated: lui over lui", {lui(A0, 1), addi(A0, A0, 0x23)}, true, "fuse8"},
    {"two lui into different registers: a run", {lui(A0, 1), lui(A1, 2)}, true, "fuse1"},
    {"a 32-bit constant carried by the operation after it",
     {lui(A0, 1), addi(A0, A0, 0x23), add(A2, A0, A1)}, true, "fuse8+add"},
    {"a 32-bit constant carried by a mul reading it", {lui(A0, 0x9E378), addi(A0, A0, -0x64F), mul(A1, A1, A0)}, true,
     "fuse8+mul"},
    {"a 32-bit constant carried by a branch", {lui(A0, 1), addi(A0, A0, 0x23), bne(A0, A1, -8)}, true, "fuse8+bne"},
    {"lui then addi into another register: carried", {lui(A0, 1), addi(A1, A0, 1)}, false, "lui+addi"},
    {"lui then bne on it", {lui(A0, 1), bne(A0, A1, -4)}, true, "lui+bne"},
    {"lui into x0, a nop, is not carried", {lui(ZERO, 1), addi(A1, A2, 1)}, true, "nop addi"},
    {"three lui", {lui(A0, 1), lui(A1, 2), lui(A2, 3)}, true, "fuse1"},
    {"mixed shifts", {slli(A0, A0, 1), srai(A0, A0, 3), srli(A1, A0, 2), slli(A2, A1, 5)}, true, "fuse5"},
    {"addi run", {addi(A0, A0, 1), addi(A0, A0, 1), addi(A0, A0, 1)}, true, "fuse7"},
    {"addi then bne on it against x0", {addi(A0, A0, -1), bne(A0, ZERO, -4)}, true, "fuse12"},
    {"addi then bne on another register", {addi(A0, A0, -1), bne(A1, ZERO, -4)}, true, "addi+bne"},
    {"addi then bne against a register", {addi(A0, A0, -1), bne(A0, A1, -4)}, true, "addi+bne"},
    {"andi then beq", {andi(A1, A0, 4), beq(A1, ZERO, 16)}, true, "andi+beq"},
    {"add then bltu", {lw(A2, 0, A0), add(A1, A1, A2), bltu(A1, A2, -8)}, true, "lw add+bltu"},
    {"sub then bge", {lw(A2, 0, A0), sub(A1, A1, A2), bge(A1, A0, -8)}, true, "lw sub+bge"},
    {"xori then blt", {lw(A2, 0, A0), xori(A1, A2, 3), blt(A1, A2, -8)}, true, "lw xori+blt"},
    {"an operation into x0, a nop, is not carried", {lw(A2, 0, A0), add(ZERO, A1, A2), bne(A1, A2, -8)}, true,
     "lw nop bne"},
    {"slli then bgeu", {lw(A2, 0, A0), slli(A1, A2, 3), bgeu(A1, A2, -8)}, true, "lw slli+bgeu"},
    {"a shift run before a branch stays a run", {srli(A1, A1, 3), srai(A2, A1, 1), blt(A1, A2, -8)}, true,
     "fuse5 blt"},
    {"mul then add of its product", {lw(A2, 0, A0), mul(A1, A1, A2), add(A3, A3, A1), ebreak()}, true,
     "lw mul+add ebreak"},
    {"a branch carries the load before it", {lw(A2, 0, A0), bne(A2, ZERO, -4)}, true, "lw+bne"},
    {"a load into x0 is not carried", {lbu(ZERO, 0, A0), beq(A2, ZERO, -4)}, true, "lbu beq"},
    {"an operation does not carry a load", {lw(A2, 0, A0), add(A1, A1, A2), ebreak()}, true, "lw add ebreak"},
    {"slli then add", {lw(A2, 0, A0), slli(A1, A2, 2), add(A1, A0, A1), lw(A3, 0, A1), ebreak()}, true,
     "lw slli+add lw ebreak"},
    {"an operation before the closing branch pairs with the branch",
     {lw(A2, 0, A0), xor_(A1, A1, A2), addi(A3, A3, -1), bltu(A3, A1, -12)}, true, "lw xor addi+bltu"},
    {"an operation carried, then the next pair", {xori(A1, A1, 1), add(A2, A2, A1), andi(A3, A2, 4), srli(A4, A3, 1),
     ebreak()}, true, "xori+add andi+srli ebreak"},
    {"addi run swallows the addi of a loop test", {addi(A1, A1, 4), addi(A0, A0, -1), bne(A0, ZERO, -8)}, true,
     "fuse7 bne"},
    {"li a7 then ecall: propagation folds the li", {addi(A7, ZERO, 93), ecall()}, true, "lui ecall"},
    {"li a7 then ecall after a load into x0", {lw(ZERO, 0, A0), addi(A7, ZERO, 93), ecall()}, true, "lw fuse6"},
    {"li a7 then ecall after a CSR read into x0", {csrrs(ZERO, 0xC00, ZERO), addi(A7, ZERO, 64), ecall()}, true,
     "csrrs fuse6"},
    {"a7 from another register then ecall", {addi(A7, A0, 1), ecall()}, true, "addi ecall"},
    {"groups in a row", {sw(A0, 0, SP), sw(A1, 4, SP), lui(T0, 0x10), lw(A2, 0, T0), ebreak()}, true,
     "fuse3 fuse9 ebreak"},
};

// GoogleTest builds a new fixture for each parameter, so every case starts with its own hart and
// pools.
class Fuse : public MemoryHart, public ::testing::WithParamInterface<fusion_case> {};

// Compares just the decoded fields that a run copies for each member. The address, the list link
// and imm_extra are left out, since they belong to the record and not to the member.
bool same_fields(const group_entry &e, const ir_record &r) {
    return e.imm == r.imm && e.rd == r.rd && e.rs1 == r.rs1 && e.rs2 == r.rs2 && e.opcode == r.opcode && e.rm == r.rm;
}

// Runs the passes over a block of the words and compares the result with an
// untouched copy: every run form holds copies of its members, every leader
// keeps its own fields and address, swallowed records are back in the pool.
TEST_P(Fuse, FormsTheExpectedRecords) {
    // Both blocks come from the same words at the same address and both get the propagation pass
    // if the case asks for it. Any difference between them is therefore the work of fuse_block.
    const fusion_case &c = GetParam();
    block *before = decoded_block(0x1000, c.words);
    block *b = decoded_block(0x1000, c.words);
    if (c.propagate_first) {
        propagate_constants(&rv, before);
        propagate_constants(&rv, b);
    }
    // Read after both blocks are built and propagated, so the changes measured below come from
    // fusion alone.
    const uint32_t free_records = rv.record_pool->free_count;
    const uint32_t free_groups = rv.group_pool->free_count;
    fuse_block(&rv, b);

    EXPECT_EQ(block_kinds(b), c.kinds);
    // When the old last record has been swallowed, last_record has to move to the survivor that
    // now ends the list.
    EXPECT_EQ(b->last_record->next, nullptr);
    // Each record that leaves the block must lower insn_count by one and return to the pool.
    // Seventeen sw that end as "sw fuse3" go from 17 records to 2, so 15 come back.
    EXPECT_EQ(rv.record_pool->free_count - free_records, before->insn_count - b->insn_count);
    uint32_t groups = 0;
    for (const ir_record *r = b->first_record; r; r = r->next) {
        // A surviving record keeps the address of its first instruction, which gives its position
        // in the unfused copy. In "fuse4 addi" the addi is at 0x1008, so its index is 2 although
        // it is second in the list.
        const int index = int(r->pc - 0x1000) / 4;
        const ir_record *original = record_at(before, index);
        // This has to come before the opcode tests below. A carrying record has the carrier's
        // ordinary opcode but the address of the carried instruction, so comparing it with the
        // record at index would set an add against a lui.
        if (r->carried) {
            // A carried 32-bit constant stands for its lui and addi.
            const uint32_t length = carried_length(r->carried);
            // The carrier follows whatever it carries. For "fuse8+add" the length is 2, so a
            // record at index 0 is checked against the add at index 2.
            const ir_record *carrier = record_at(before, index + int(length));
            // With a length of 2 the carried kind is the fused constant, which no single record of
            // the untouched copy has, so only a length of 1 can be compared.
            if (length == 1) EXPECT_EQ(r->carried, original->opcode);
            EXPECT_EQ(r->opcode, carrier->opcode);
            // The record's address is that of the carried instruction, so a branch offset must
            // grow by the distance to keep its target. For addi at 0x1000 and bne at 0x1004 with
            // offset -4, the target is 0x1000 and the record's offset becomes 0.
            if (insn_is_conditional_branch(r->opcode))
                EXPECT_EQ(r->pc + uint32_t(r->imm), carrier->pc + uint32_t(carrier->imm));
            else
                EXPECT_EQ(r->imm, carrier->imm);
            continue;
        }
        // The fused kinds are numbered from INSN_FUSE1 upwards, so anything lower is an ordinary
        // record that must have kept its opcode.
        if (r->opcode < INSN_FUSE1) {
            EXPECT_EQ(r->opcode, original->opcode);
            continue;
        }
        EXPECT_EQ(r->rd, original->rd);
        // Pair forms have no group and reuse their source fields for the second instruction, so
        // the comparisons below would not hold for them. Their layout is checked in
        // PairRecordsCarryTheirFollowersFields.
        if (!r->group) continue;
        groups++;
        EXPECT_EQ(r->imm, original->imm);
        EXPECT_EQ(r->rs1, original->rs1);
        EXPECT_EQ(r->rs2, original->rs2);
        // In a run imm_extra is the member count. These are assertions because the loop below uses
        // it to index the group array.
        ASSERT_GE(r->imm_extra, 2);
        ASSERT_LE(r->imm_extra, GROUP_CAPACITY);
        // Entry 0 is the leader itself, so the group describes the whole run and not just the
        // swallowed members.
        for (int i = 0; i < r->imm_extra; i++)
            EXPECT_TRUE(same_fields(r->group[i], *record_at(before, index + i))) << "entry " << i;
    }
    // One array per run record: an array taken for a run that was then not formed, and not given
    // back, would make this differ.
    EXPECT_EQ(free_groups - rv.group_pool->free_count, groups);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Fuse, ::testing::ValuesIn(FUSION_CASES),
                         [](const ::testing::TestParamInfo<fusion_case> &info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "two lw" becomes "twolw".
                             std::string name;
                             // The cast matters because isalnum is undefined for a negative value,
                             // which a plain char can hold.
                             for (const char *p = info.param.name; *p; p++)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// The same hart without a parameter, for tests that go through a table of their own or build a
// single block.
class FuseWalk : public MemoryHart {};

// ---- encodings of the pair forms and the counts of the run forms ----

struct encoding_expectation {
    const char *name;
    std::vector<uint32_t> words;
    uint16_t opcode;
    uint8_t rd, rs1, rs2;
    // imm comes from the first instruction. imm_extra is the second one's immediate in a pair, or
    // the number of members in a run.
    int32_t imm, imm_extra;
};

// In the pairs rd is the first instruction's destination, and the remaining register fields serve
// the second. For lui t0 with add a0, a1, t0, rs1 is the add's other source and rs2 its
// destination, and swapping the add's sources gives the same record. The offset of fuse12 stays
// relative to the bne, unlike that of a branch carrying an operation. In the last entry the first
// of seventeen sw stays single, so the leader is the second one, with offset 4.
const encoding_expectation PAIR_ENCODINGS[] = {
    {"fuse2, lui register second", {lui(T0, 0x12), add(A0, A1, T0)}, INSN_FUSE2, T0, A1, A0, 0x12000, 0},
    {"fuse2, lui register first", {lui(T0, 0x12), add(A0, T0, A1)}, INSN_FUSE2, T0, A1, A0, 0x12000, 0},
    {"fuse2, both sources the lui's", {lui(T0, 0x12), add(A0, T0, T0)}, INSN_FUSE2, T0, T0, A0, 0x12000, 0},
    {"fuse6", {lw(ZERO, 0, A0), addi(A7, ZERO, 93), ecall()}, INSN_FUSE6, A7, ZERO, 0, 93, 0},
    {"fuse8", {lui(A0, 1), addi(A0, A0, -0x23)}, INSN_FUSE8, A0, 0, 0, 0x1000, -0x23},
    {"fuse9", {lui(T0, 0x12), lw(A0, -8, T0)}, INSN_FUSE9, T0, 0, A0, 0x12000, -8},
    {"fuse10", {lui(T0, 0x12), sw(T1, 8, T0)}, INSN_FUSE10, T0, T1, 0, 0x12000, 8},
    {"fuse11", {lw(A0, 0, A1), addi(A1, A1, 4)}, INSN_FUSE11, A0, A1, 0, 0, 4},
    {"fuse12", {addi(A0, A0, -1), bne(A0, ZERO, -4)}, INSN_FUSE12, A0, A0, 0, -1, -4},
    {"fuse3 of sixteen", repeated(17, [](int i) { return sw(A0, 4 * i, SP); }), INSN_FUSE3, 0, SP, A0, 4, 16},
};

TEST_F(FuseWalk, PairRecordsCarryTheirFollowersFields) {
    for (const encoding_expectation &c : PAIR_ENCODINGS) {
        SCOPED_TRACE(c.name);
        block *b = decoded_block(0x2000, c.words);
        // Propagation is not run first, which leaves the add that reads t0 twice unfolded and lets
        // it reach fusion.
        fuse_block(&rv, b);
        // Some entries begin with a record that stays single, such as the lw before fuse6 or the
        // first of the seventeen sw. The walk steps over these to the first fused record.
        const ir_record *r = b->first_record;
        while (r && r->opcode < INSN_FUSE1) r = r->next;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->opcode, c.opcode);
        EXPECT_EQ(r->rd, c.rd);
        EXPECT_EQ(r->rs1, c.rs1);
        EXPECT_EQ(r->rs2, c.rs2);
        EXPECT_EQ(r->imm, c.imm);
        EXPECT_EQ(r->imm_extra, c.imm_extra);
        // fuse3 is the only run form in this table, so it alone may hold a group array.
        EXPECT_EQ(r->group != nullptr, c.opcode == INSN_FUSE3);
    }
}

// Without a group array the runs stay single; the pairs still fuse.
TEST_F(FuseWalk, NoGroupArrayOnlyPreventsTheRuns) {
    block *b = decoded_block(0x2000, {sw(A0, 0, SP), sw(A1, 4, SP), lui(T0, 0x10), lw(A2, 0, T0)});
    chunk_pool *groups = rv.group_pool;
    // With no pool to take an array from, the two sw that would otherwise become a fuse3 must stay
    // as they are. The lui and lw need no array and still become a fuse9.
    rv.group_pool = nullptr;
    fuse_block(&rv, b);
    // Restored before the check, so the fixture has its pool back whatever the result.
    rv.group_pool = groups;
    EXPECT_EQ(block_kinds(b), "sw sw fuse9");
}

TEST_F(FuseWalk, ABlockShorterThanItsCountIsFatal) {
    block *b = decoded_block(0x2000, {addi(A0, A0, 1), sw(A0, 0, SP)});
    // The list holds two records but the count now claims four, so a walk driven by the count
    // reaches the null link early.
    b->insn_count = 4;
    // The statement runs in a child process, so the abort does not end the test program. The
    // pattern accepts any line number, which lets the source move without breaking the test.
    EXPECT_DEATH(fuse_block(&rv, b), "emulate_fuse_pass\\.cpp:[0-9]+: assertion failed: ir");
}

}  // namespace

/*
 * Checks the instruction decoder against three independent sources: assembler source lines paired
 * with the words assembled from them, hand-written raw words with their expected outcome, and a
 * table of match/mask rows. Source lines are split into tokens and turned into expected records,
 * which are compared with the decoder's output as printed text. Large sweeps over instruction
 * fields and random words then look for impossible records and for disagreement between decoder
 * and table. Decoding goes through one helper that zeroes the record first, because several checks
 * rely on fields the decoder leaves alone; only the null-record test calls the decoder directly.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decode.h"
#include "rvasm.h"

using namespace rvasm;

namespace {

// ---- the record, printed so that a mismatch shows every field ----

std::string describe(const ir_record &ir) {
    // The range check comes before the table lookup, so a record with a wild kind can still be
    // printed; a kind without a name prints as "?".
    const char *name = ir.opcode < INSN_KIND_COUNT ? insn_names[ir.opcode] : nullptr;
    char text[160];
    std::snprintf(text, sizeof text, "%s rd=%u rs1=%u rs2=%u rm=%u imm=%d", name ? name : "?", ir.rd, ir.rs1, ir.rs2,
                  ir.rm, ir.imm);
    return text;
}

// Fields the decoder never fills stay as the zeroed record had them.
bool untouched_tail(const ir_record &ir) {
    // Meaningful only for a record that was zeroed before decoding, as decode_fresh does; on an
    // uninitialised one these fields hold garbage.
    return ir.imm_extra == 0 && !ir.group && ir.pc == 0 && !ir.next && !ir.handler;
}

// Callers declare their record uninitialised and depend on the memset: fields that a form does not
// use must read 0 to equal those of the value-initialised expected record.
bool decode_fresh(uint32_t word, ir_record *ir) {
    std::memset(ir, 0, sizeof *ir);
    return decode_insn(ir, word);
}

// ---- expectations read from assembler source lines ----

enum asm_form {
    // Each form's operand order is that of the written line, and expected_record picks operands by
    // these positions. A new form needs a case in its switch, or its records keep only the opcode.
    FORM_U,       // rd, imm20
    FORM_JAL,     // rd, .+offset
    FORM_BRANCH,  // rs1, rs2, .+offset
    FORM_LOAD,    // rd, imm(rs1)   (also jalr and flw)
    FORM_STORE,   // rs2, imm(rs1)
    FORM_I,       // rd, rs1, imm
    FORM_SHIFT,   // rd, rs1, shamt
    FORM_R,       // rd, rs1, rs2
    FORM_BARE,    // operands ignored; imm fixed by the mnemonic
    FORM_SFENCE,  // rs1, rs2
    FORM_CSR,     // rd, csr, rs1
    FORM_CSRI,    // rd, csr, uimm5
    FORM_LR,      // rd, (rs1)
    FORM_AMO,     // rd, rs2, (rs1)
    FORM_FR,      // rd, rs1, rs2 [, rm]
    FORM_FR1,     // rd, rs1 [, rm]; rs2 fixed by the mnemonic
    FORM_FR4,     // rd, rs1, rs2, rs3 [, rm]
};

// How one mnemonic is encoded: its kind, operand form and the fields its
// encoding fixes (rm = -1: a rounding-mode operand, dynamic when omitted;
// rm = -2: no rm field).
struct mnemonic {
    uint16_t kind;
    asm_form form;
    // The -2 is only a marker for forms that do not read it. A FORM_FR or FORM_FR1 entry must give
    // its own value, since expected_record casts anything but -1 straight to the rm field.
    int rm = -2;
    int fixed = 0;  // rs2 for FORM_FR1, imm for FORM_BARE and FORM_SHIFT's high bits
};

const std::map<std::string, mnemonic> &mnemonics() {
    // Numbers after the form are rm and then the fixed field. srai carries 0x400 because funct7
    // 0x20 sits at bit 5 of the 12-bit immediate (0x20 << 5). The floating-point compares and sign
    // injections give their funct3 as rm, since both occupy the same bits of the word.
    static const std::map<std::string, mnemonic> table = {
        {"lui", {INSN_LUI, FORM_U}},        {"auipc", {INSN_AUIPC, FORM_U}},
        {"jal", {INSN_JAL, FORM_JAL}},      {"jalr", {INSN_JALR, FORM_LOAD}},
        {"beq", {INSN_BEQ, FORM_BRANCH}},   {"bne", {INSN_BNE, FORM_BRANCH}},
        {"blt", {INSN_BLT, FORM_BRANCH}},   {"bge", {INSN_BGE, FORM_BRANCH}},
        {"bltu", {INSN_BLTU, FORM_BRANCH}}, {"bgeu", {INSN_BGEU, FORM_BRANCH}},
        {"lb", {INSN_LB, FORM_LOAD}},       {"lh", {INSN_LH, FORM_LOAD}},
        {"lw", {INSN_LW, FORM_LOAD}},       {"lbu", {INSN_LBU, FORM_LOAD}},
        {"lhu", {INSN_LHU, FORM_LOAD}},     {"sb", {INSN_SB, FORM_STORE}},
        {"sh", {INSN_SH, FORM_STORE}},      {"sw", {INSN_SW, FORM_STORE}},
        {"addi", {INSN_ADDI, FORM_I}},      {"slti", {INSN_SLTI, FORM_I}},
        {"sltiu", {INSN_SLTIU, FORM_I}},    {"xori", {INSN_XORI, FORM_I}},
        {"ori", {INSN_ORI, FORM_I}},        {"andi", {INSN_ANDI, FORM_I}},
        {"slli", {INSN_SLLI, FORM_SHIFT}},  {"srli", {INSN_SRLI, FORM_SHIFT}},
        {"srai", {INSN_SRAI, FORM_SHIFT, -2, 0x400}},
        {"add", {INSN_ADD, FORM_R}},        {"sub", {INSN_SUB, FORM_R}},
        {"sll", {INSN_SLL, FORM_R}},        {"slt", {INSN_SLT, FORM_R}},
        {"sltu", {INSN_SLTU, FORM_R}},      {"xor", {INSN_XOR, FORM_R}},
        {"srl", {INSN_SRL, FORM_R}},        {"sra", {INSN_SRA, FORM_R}},
        {"or", {INSN_OR, FORM_R}},          {"and", {INSN_AND, FORM_R}},
        {"mul", {INSN_MUL, FORM_R}},        {"mulh", {INSN_MULH, FORM_R}},
        {"mulhsu", {INSN_MULHSU, FORM_R}},  {"mulhu", {INSN_MULHU, FORM_R}},
        {"div", {INSN_DIV, FORM_R}},        {"divu", {INSN_DIVU, FORM_R}},
        {"rem", {INSN_REM, FORM_R}},        {"remu", {INSN_REMU, FORM_R}},
        {"fence", {INSN_FENCE, FORM_BARE}}, {"fence.i", {INSN_FENCEI, FORM_BARE}},
        {"ecall", {INSN_ECALL, FORM_BARE, -2, 0}},
        {"ebreak", {INSN_EBREAK, FORM_BARE, -2, 1}},
        {"wfi", {INSN_WFI, FORM_BARE, -2, 0x105}},
        {"mret", {INSN_MRET, FORM_BARE, -2, 0x302}},
        {"sfence.vma", {INSN_SFENCEVMA, FORM_SFENCE}},
        {"csrrw", {INSN_CSRRW, FORM_CSR}},  {"csrrs", {INSN_CSRRS, FORM_CSR}},
        {"csrrc", {INSN_CSRRC, FORM_CSR}},  {"csrrwi", {INSN_CSRRWI, FORM_CSRI}},
        {"csrrsi", {INSN_CSRRSI, FORM_CSRI}}, {"csrrci", {INSN_CSRRCI, FORM_CSRI}},
        {"lr.w", {INSN_LRW, FORM_LR}},      {"sc.w", {INSN_SCW, FORM_AMO}},
        {"amoswap.w", {INSN_AMOSWAPW, FORM_AMO}}, {"amoadd.w", {INSN_AMOADDW, FORM_AMO}},
        {"amoxor.w", {INSN_AMOXORW, FORM_AMO}},   {"amoand.w", {INSN_AMOANDW, FORM_AMO}},
        {"amoor.w", {INSN_AMOORW, FORM_AMO}},     {"amomin.w", {INSN_AMOMINW, FORM_AMO}},
        {"amomax.w", {INSN_AMOMAXW, FORM_AMO}},   {"amominu.w", {INSN_AMOMINUW, FORM_AMO}},
        {"amomaxu.w", {INSN_AMOMAXUW, FORM_AMO}},
        {"flw", {INSN_FLW, FORM_LOAD}},     {"fsw", {INSN_FSW, FORM_STORE}},
        {"fmadd.s", {INSN_FMADDS, FORM_FR4, -1}},   {"fmsub.s", {INSN_FMSUBS, FORM_FR4, -1}},
        {"fnmsub.s", {INSN_FNMSUBS, FORM_FR4, -1}}, {"fnmadd.s", {INSN_FNMADDS, FORM_FR4, -1}},
        {"fadd.s", {INSN_FADDS, FORM_FR, -1}},  {"fsub.s", {INSN_FSUBS, FORM_FR, -1}},
        {"fmul.s", {INSN_FMULS, FORM_FR, -1}},  {"fdiv.s", {INSN_FDIVS, FORM_FR, -1}},
        {"fsqrt.s", {INSN_FSQRTS, FORM_FR1, -1, 0}},
        {"fsgnj.s", {INSN_FSGNJS, FORM_FR, 0}}, {"fsgnjn.s", {INSN_FSGNJNS, FORM_FR, 1}},
        {"fsgnjx.s", {INSN_FSGNJXS, FORM_FR, 2}},
        {"fmin.s", {INSN_FMINS, FORM_FR, 0}},   {"fmax.s", {INSN_FMAXS, FORM_FR, 1}},
        {"fcvt.w.s", {INSN_FCVTWS, FORM_FR1, -1, 0}}, {"fcvt.wu.s", {INSN_FCVTWUS, FORM_FR1, -1, 1}},
        {"fmv.x.w", {INSN_FMVXW, FORM_FR1, 0, 0}},
        {"feq.s", {INSN_FEQS, FORM_FR, 2}},     {"flt.s", {INSN_FLTS, FORM_FR, 1}},
        {"fle.s", {INSN_FLES, FORM_FR, 0}},     {"fclass.s", {INSN_FCLASSS, FORM_FR1, 1, 0}},
        {"fcvt.s.w", {INSN_FCVTSW, FORM_FR1, -1, 0}}, {"fcvt.s.wu", {INSN_FCVTSWU, FORM_FR1, -1, 1}},
        {"fmv.w.x", {INSN_FMVWX, FORM_FR1, 0, 0}},
    };
    return table;
}

// Kinds that turn into nop when they write x0.
bool becomes_nop_for_x0(uint16_t kind) {
    // The ranges depend on the order of the kinds in the enum: one inserted between INSN_ADDI and
    // INSN_AND, or between INSN_MUL and INSN_REMU, joins the rule. Loads, jumps, CSR accesses and
    // atomics are left out because they do more than write rd, so lw to x0 stays a lw.
    return kind == INSN_LUI || kind == INSN_AUIPC || (kind >= INSN_ADDI && kind <= INSN_AND) ||
           (kind >= INSN_MUL && kind <= INSN_REMU);
}

// Integer and floating-point registers both become a bare index, x10 and f10 alike 10, because the
// record holds no register file; the kind implies it. Source lines must use numeric names: a0
// fails the check.
uint8_t parse_register(const std::string &t) {
    EXPECT_TRUE(t.size() >= 2 && (t[0] == 'x' || t[0] == 'f')) << t;
    return uint8_t(std::strtoul(t.c_str() + 1, nullptr, 10));
}

// Base 0 accepts decimal, hexadecimal and signed text. Parsing as 64 bits first lets 0xFFFFFFFF
// through, which the cast then turns into -1.
int32_t parse_number(const std::string &t) { return int32_t(std::strtoll(t.c_str(), nullptr, 0)); }

// ".+N" or ".-N"
int32_t parse_offset(const std::string &t) {
    EXPECT_EQ(t[0], '.') << t;
    // What follows the dot keeps its sign, so ".-8" is parsed as "-8" and gives -8.
    return parse_number(t.substr(1));
}

uint8_t parse_rounding_mode(const std::vector<std::string> &ops, size_t index) {
    if (index >= ops.size()) return 7;  // dynamic when omitted
    static const std::map<std::string, uint8_t> modes = {{"rne", 0}, {"rtz", 1}, {"rdn", 2},
                                                         {"rup", 3}, {"rmm", 4}, {"dyn", 7}};
    EXPECT_TRUE(modes.count(ops[index])) << ops[index];
    // The check above only records a failure. at() then throws for an unknown name, so a misspelt
    // mode cannot pass as some valid number.
    return modes.at(ops[index]);
}

// Moves bit 11 up to the sign bit and shifts back arithmetically: 0xC00 becomes 0xC0000000 and
// then -1024, while 0x7FF stays 2047.
int32_t sign_extend_12(uint32_t v) { return int32_t(v << 20) >> 20; }

// The record the decoder should produce for one source line.
ir_record expected_record(const mnemonic &m, const std::vector<std::string> &ops) {
    // Starts from all zeros, so each case sets only the fields its form has and the rest must be 0
    // in the decoded record too.
    ir_record e{};
    e.opcode = m.kind;
    // at() throws when a line has too few operands, where plain indexing would read past the
    // vector.
    auto reg = [&](size_t i) { return parse_register(ops.at(i)); };
    switch (m.form) {
    // The operand is the upper 20 bits, so 0x12 gives 0x12000. The shift is done unsigned because
    // operands from 0x80000 up would overflow a signed int.
    case FORM_U: e.rd = reg(0), e.imm = int32_t(uint32_t(parse_number(ops.at(1))) << 12); break;
    case FORM_JAL: e.rd = reg(0), e.imm = parse_offset(ops.at(1)); break;
    case FORM_BRANCH: e.rs1 = reg(0), e.rs2 = reg(1), e.imm = parse_offset(ops.at(2)); break;
    case FORM_LOAD: e.rd = reg(0), e.imm = parse_number(ops.at(1)), e.rs1 = reg(2); break;
    // The stored register is written first but is rs2: "sw x5, 8(x6)" gives rs2 5, imm 8 and rs1
    // 6.
    case FORM_STORE: e.rs2 = reg(0), e.imm = parse_number(ops.at(1)), e.rs1 = reg(2); break;
    case FORM_I: e.rd = reg(0), e.rs1 = reg(1), e.imm = parse_number(ops.at(2)); break;
    // The immediate keeps the funct7 bits above the shift amount, so "srai x5, x6, 3" expects
    // 0x400 | 3 = 1027.
    case FORM_SHIFT: e.rd = reg(0), e.rs1 = reg(1), e.imm = m.fixed | parse_number(ops.at(2)); break;
    case FORM_R: e.rd = reg(0), e.rs1 = reg(1), e.rs2 = reg(2); break;
    case FORM_BARE: e.imm = m.fixed; break;
    // The privileged group keeps bits 31..20 as imm: funct7 9 and rs2.
    case FORM_SFENCE: e.rs1 = reg(0), e.imm = (0x09 << 5) | reg(1); break;
    // The CSR number travels through the sign-extended immediate, so numbers from 0x800 up appear
    // negative in the record: 0xC00 is -1024.
    case FORM_CSR: e.rd = reg(0), e.imm = sign_extend_12(parse_number(ops.at(1))), e.rs1 = reg(2); break;
    case FORM_CSRI:
        // The five-bit immediate occupies the rs1 field, so it is parsed as a number and stored
        // there.
        e.rd = reg(0), e.imm = sign_extend_12(parse_number(ops.at(1))), e.rs1 = uint8_t(parse_number(ops.at(2)));
        break;
    case FORM_LR: e.rd = reg(0), e.rs1 = reg(1); break;
    case FORM_AMO: e.rd = reg(0), e.rs2 = reg(1), e.rs1 = reg(2); break;
    case FORM_FR:
        e.rd = reg(0), e.rs1 = reg(1), e.rs2 = reg(2);
        // An entry with rm -1 reads the mode from the fourth operand; the others use the value in
        // the table, such as 1 for fsgnjn.s.
        e.rm = m.rm == -1 ? parse_rounding_mode(ops, 3) : uint8_t(m.rm);
        break;
    case FORM_FR1:
        // rs2 selects the operation here: fcvt.w.s and fcvt.wu.s differ only in rs2 being 0 or 1.
        e.rd = reg(0), e.rs1 = reg(1), e.rs2 = uint8_t(m.fixed);
        e.rm = m.rm == -1 ? parse_rounding_mode(ops, 2) : uint8_t(m.rm);
        break;
    case FORM_FR4:
        // The record has no rs3 field; the fourth register goes into imm.
        e.rd = reg(0), e.rs1 = reg(1), e.rs2 = reg(2), e.imm = reg(3);
        e.rm = parse_rounding_mode(ops, 4);
        break;
    }
    // Only the opcode is replaced, and the operand fields stay as parsed. Callers must therefore
    // compare nothing but the opcode when this yields INSN_NOP.
    if (becomes_nop_for_x0(m.kind) && e.rd == 0) e.opcode = INSN_NOP;
    return e;
}

// Mnemonic without the ordering suffixes of the atomics.
std::string base_mnemonic(const std::string &name) {
    // The suffix is cut only when the rest is a known mnemonic. The ordering bits leave no trace
    // in the record, so amoadd.w.aqrl and amoadd.w share one table entry.
    for (const char *suffix : {".aqrl", ".aq", ".rl"}) {
        size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0 &&
            mnemonics().count(name.substr(0, name.size() - n)))
            return name.substr(0, name.size() - n);
    }
    return name;
}

// Keeps the line's number in the case file, so that a failure can name the line to look at.
struct source_line {
    int number;
    std::string text;
};

// Every line returned must assemble to exactly one 32-bit word, because assembled_cases pairs
// lines and words by position. A label or a pseudo-instruction that expands to two words would
// shift the pairs after it.
std::vector<source_line> instruction_lines(const char *path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<source_line> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); number++) {
        // Without a '#', find gives npos and substr keeps the whole line.
        text = text.substr(0, text.find('#'));
        size_t start = text.find_first_not_of(" \t");
        // Skips blank lines, lines with only a comment, and directives. The loop still advances
        // number, so the reported numbers match the file.
        if (start == std::string::npos || text[start] == '.') continue;
        lines.push_back({number, text.substr(start)});
    }
    return lines;
}

// Builds each word from its bytes, lowest first, so the result does not depend on the host's byte
// order. Fewer than four bytes at the end make the read fail and are dropped.
std::vector<uint32_t> words_of(const char *path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::vector<uint32_t> words;
    unsigned char b[4];
    while (in.read(reinterpret_cast<char *>(b), 4))
        words.push_back(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    return words;
}

std::vector<std::string> tokens_of(std::string text) {
    // Commas and parentheses become spaces, so "lw x5, 8(x6)" splits into lw, x5, 8 and x6. That
    // is why a memory operand counts as two operands in expected_record.
    for (char &c : text)
        if (c == ',' || c == '(' || c == ')') c = ' ';
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

// The record the decoder should produce for one line of the case file.
ir_record expected_record(const std::string &line) {
    std::vector<std::string> tokens = tokens_of(line);
    // tokens[0] exists only because instruction_lines drops empty lines; a blank string must not
    // be passed here.
    std::string name = base_mnemonic(tokens[0]);
    auto found = mnemonics().find(name);
    EXPECT_NE(found, mnemonics().end()) << name;
    // EXPECT_NE lets the function go on, so this return is what prevents dereferencing end() for
    // an unknown mnemonic.
    if (found == mnemonics().end()) return ir_record{};
    return expected_record(found->second, {tokens.begin() + 1, tokens.end()});
}

struct assembled_case {
    source_line line;
    uint32_t word;
};

// The case file's lines, each with the word the GNU assembler made of it;
// none when built without binutils.
std::vector<assembled_case> assembled_cases() {
    std::vector<assembled_case> cases;
#ifdef DECODE_CASES_BINARY
    std::vector<source_line> lines = instruction_lines(VELTRIN_SOURCE_DIR "/tests/data/decode_cases.s");
    std::vector<uint32_t> words = words_of(DECODE_CASES_BINARY);
    EXPECT_EQ(lines.size(), words.size());
    // Stops at the shorter list: after a count mismatch, already reported above, the common prefix
    // is still paired.
    for (size_t i = 0; i < lines.size() && i < words.size(); i++) cases.push_back({lines[i], words[i]});
#endif
    return cases;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on without cases.
#define SKIP_WITHOUT_ASSEMBLED_CASES(cases) \
    if ((cases).empty()) GTEST_SKIP() << "riscv64-unknown-elf binutils not found: assembled decoder cases skipped"

}  // namespace

// Every kind the decoder yields, checked against the GNU assembler's encoding
// of the instruction written on each line of the case file.
TEST(Decode, AssembledInstructionsDecodeToTheirSourceLine) {
    const std::vector<assembled_case> cases = assembled_cases();
    SKIP_WITHOUT_ASSEMBLED_CASES(cases);
    std::bitset<INSN_KIND_COUNT> seen;
    for (const assembled_case &c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line.number) + ": " + c.line.text);
        // Built from the text alone and never from the word, so the decoder and the assembler's
        // encoding are checked against the written instruction.
        ir_record expect = expected_record(c.line.text);
        ir_record ir;
        // A refused word ends the test here, because the record would hold nothing worth comparing
        // and the coverage check below would only repeat the failure.
        ASSERT_TRUE(decode_fresh(c.word, &ir)) << std::hex << c.word;
        if (expect.opcode == INSN_NOP)
            EXPECT_EQ(ir.opcode, INSN_NOP);  // nop's other fields mean nothing
        else
            EXPECT_EQ(describe(ir), describe(expect));
        EXPECT_TRUE(untouched_tail(ir));
        // Marks the kind actually decoded, so an instruction written to x0 counts for INSN_NOP and
        // not for its own kind. Each kind with that rule needs another case line with a real
        // destination.
        seen.set(ir.opcode);
    }
    // Every kind the decoder can yield was met.
    for (int k = 0; k <= INSN_FMVWX; k++)
        if (k != INSN_URET && k != INSN_HRET) EXPECT_TRUE(seen[k]) << insn_names[k];
}

namespace {

// Negative, so that it cannot equal a kind; variables that may hold it must be int and not the
// unsigned opcode type.
constexpr int REFUSED = -1;

struct edge_case {
    const char *what;
    uint32_t word;
    int kind;  // REFUSED when the word must be refused
};

}  // namespace

TEST(Decode, AcceptanceRulesOnRawWords) {
    // Many rows sit on both sides of one rule. In i_type words the top seven immediate bits are
    // funct7 and the low five the shift amount: 0xFC3 is funct7 0x7E with shift 3 and is accepted
    // for slli, while 0x020 sets bit 25, a shift of 32, and is refused. With rd 0 that same word
    // is a nop, so the x0 rule comes before the funct7 check. CSR writes are accepted at 0x7FF and
    // refused at 0x800, unless the source field is 0.
    const edge_case cases[] = {
        {"OP rd 0 funct7 0x7F", r_type(0x7F, 2, 1, 0, 0, OP_REG), INSN_NOP},
        {"OP rd 1 funct7 0x7F", r_type(0x7F, 2, 1, 0, 1, OP_REG), REFUSED},
        {"OP funct7 0x20 funct3 1", r_type(0x20, 2, 1, 1, 1, OP_REG), REFUSED},
        {"OP funct7 0x20 funct3 4", r_type(0x20, 2, 1, 4, 1, OP_REG), REFUSED},
        {"OP funct7 0x02", r_type(0x02, 2, 1, 0, 1, OP_REG), REFUSED},
        {"slli x1, x1, 32 (bit 25)", i_type(0x020, 1, 1, 1, OP_IMM), REFUSED},
        {"slli with bits 31..26 set", i_type(0xFC3, 1, 1, 1, OP_IMM), INSN_SLLI},
        {"slli bit 25 to x0", i_type(0x020, 1, 1, 0, OP_IMM), INSN_NOP},
        {"OP-IMM to x0, funct7 0x7F", i_type(0xFFF, 1, 5, 0, OP_IMM), INSN_NOP},
        {"srai funct7 0x10", i_type(0x201, 1, 5, 1, OP_IMM), INSN_SRAI},
        {"srai funct7 0x21", i_type(0x421, 1, 5, 1, OP_IMM), REFUSED},
        {"srli funct7 0x01", i_type(0x021, 1, 5, 1, OP_IMM), REFUSED},
        {"srai funct7 0x7E", i_type(0xFC1, 1, 5, 1, OP_IMM), INSN_SRAI},
        {"lw x0, 0(x1)", i_type(0, 1, 2, 0, OP_LOAD), INSN_LW},
        {"load funct3 3", i_type(0, 1, 3, 1, OP_LOAD), REFUSED},
        {"load funct3 6", i_type(0, 1, 6, 1, OP_LOAD), REFUSED},
        {"load funct3 7", i_type(0, 1, 7, 1, OP_LOAD), REFUSED},
        {"store funct3 3", i_type(0, 1, 3, 0, OP_STORE), REFUSED},
        {"store funct3 4", i_type(0, 1, 4, 0, OP_STORE), REFUSED},
        {"branch funct3 2", r_type(0, 2, 1, 2, 0, OP_BRANCH), REFUSED},
        {"branch funct3 3", r_type(0, 2, 1, 3, 0, OP_BRANCH), REFUSED},
        {"jalr funct3 1", i_type(4, 2, 1, 1, OP_JALR), INSN_JALR},
        {"jalr funct3 7", i_type(4, 2, 7, 1, OP_JALR), INSN_JALR},
        {"misc-mem funct3 2", i_type(0, 0, 2, 0, OP_MISC_MEM), REFUSED},
        {"fence with rd and rs1 set", i_type(0x8FF, 6, 0, 5, OP_MISC_MEM), INSN_FENCE},
        {"csrrs x5, 0xC00, x0", i_type(0xC00, 0, 2, 5, OP_SYSTEM), INSN_CSRRS},
        {"csrrs x5, 0xC00, x6", i_type(0xC00, 6, 2, 5, OP_SYSTEM), REFUSED},
        {"csrrw x0, 0xB00, x6", i_type(0xB00, 6, 1, 0, OP_SYSTEM), REFUSED},
        {"csrrw x0, 0x300, x6", i_type(0x300, 6, 1, 0, OP_SYSTEM), INSN_CSRRW},
        {"csrrc x1, 0x7FF, x2", i_type(0x7FF, 2, 3, 1, OP_SYSTEM), INSN_CSRRC},
        {"csrrc x1, 0x800, x2", i_type(0x800, 2, 3, 1, OP_SYSTEM), REFUSED},
        {"csrrw x1, 0x800, x0", i_type(0x800, 0, 1, 1, OP_SYSTEM), INSN_CSRRW},
        {"csrrsi x1, 0xC00, 1", i_type(0xC00, 1, 6, 1, OP_SYSTEM), REFUSED},
        {"csrrwi x1, 0xFFF, 0", i_type(0xFFF, 0, 5, 1, OP_SYSTEM), INSN_CSRRWI},
        {"csrrci x1, 0x7FF, 31", i_type(0x7FF, 31, 7, 1, OP_SYSTEM), INSN_CSRRCI},
        {"SYSTEM funct3 4", i_type(0x300, 0, 4, 1, OP_SYSTEM), REFUSED},
        {"wfi", 0x10500073, INSN_WFI},
        {"mret", 0x30200073, INSN_MRET},
        {"sfence.vma x0, x0", 0x12000073, INSN_SFENCEVMA},
        {"sfence.vma with rd 5 and funct3 0", r_type(0x09, 4, 3, 0, 5, OP_SYSTEM), INSN_SFENCEVMA},
        {"uret", 0x00200073, REFUSED},
        {"sret", 0x10200073, REFUSED},
        {"hret", 0x20200073, REFUSED},
        {"ecall with rd 5", i_type(0, 0, 0, 5, OP_SYSTEM), INSN_ECALL},
        {"ebreak with rs1 7", i_type(1, 7, 0, 0, OP_SYSTEM), INSN_EBREAK},
        {"funct12 3", i_type(3, 0, 0, 0, OP_SYSTEM), REFUSED},
        {"amoadd with funct3 3", r_type(0x00, 3, 2, 3, 1, OP_AMO), INSN_AMOADDW},
        {"lr.w with rs2 5", r_type(0x08, 5, 2, 2, 1, OP_AMO), INSN_LRW},
        {"AMO funct5 5", r_type(5 << 2, 3, 2, 2, 1, OP_AMO), REFUSED},
        {"AMO funct5 31", r_type(31 << 2, 3, 2, 2, 1, OP_AMO), REFUSED},
        {"flw with funct3 3", i_type(0, 2, 3, 1, 0x07), INSN_FLW},
        {"fsw with funct3 3", r_type(0, 2, 1, 3, 0, 0x27), INSN_FSW},
        {"fmadd.d (format 01)", r_type(0x01, 3, 2, 0, 1, OP_FMADD), INSN_FMADDS},
        {"fadd.d", r_type(0x01, 3, 2, 0, 1, OP_FP), REFUSED},
        {"fadd.s with rm 5", r_type(0x00, 3, 2, 5, 1, OP_FP), INSN_FADDS},
        {"fsqrt.s with rs2 3", r_type(0x2C, 3, 2, 0, 1, OP_FP), INSN_FSQRTS},
        {"fsgnj funct3 3", r_type(0x10, 3, 2, 3, 1, OP_FP), REFUSED},
        {"fmin/fmax funct3 2", r_type(0x14, 3, 2, 2, 1, OP_FP), REFUSED},
        {"fcompare funct3 3", r_type(0x50, 3, 2, 3, 1, OP_FP), REFUSED},
        {"fcvt.w.s rs2 2", r_type(0x60, 2, 2, 0, 1, OP_FP), REFUSED},
        {"fcvt.s.w rs2 3", r_type(0x68, 3, 2, 0, 1, OP_FP), REFUSED},
        {"fmv.x.w funct3 2", r_type(0x70, 0, 2, 2, 1, OP_FP), REFUSED},
        {"fclass.s with rs2 9", r_type(0x70, 9, 2, 1, 1, OP_FP), INSN_FCLASSS},
        {"fmv.w.x funct3 5 rs2 7", r_type(0x78, 7, 2, 5, 1, OP_FP), INSN_FMVWX},
        {"fsqrt.d", r_type(0x2D, 0, 2, 0, 1, OP_FP), REFUSED},
        {"OP-IMM-32", i_type(1, 1, 0, 1, OP_IMM_32), REFUSED},
        {"low bits 01, bits 6..2 0, funct3 4", i_type(0, 2, 4, 1, 0x01), INSN_LBU},
        {"low bits 00, bits 6..2 4", i_type(5, 2, 0, 1, 0x10), INSN_ADDI},
    };
    for (const edge_case &c : cases) {
        ir_record ir;
        bool accepted = decode_fresh(c.word, &ir);
        EXPECT_EQ(accepted, c.kind != REFUSED) << c.what;
        // The kind is compared only when acceptance was both expected and given; a wrong
        // acceptance has already failed above.
        if (accepted && c.kind != REFUSED) EXPECT_EQ(ir.opcode, c.kind) << c.what << ": " << describe(ir);
    }
}

// Every opcode the decoder does not know is refused whatever the other bits.
TEST(Decode, UnknownMajorOpcodesAreRefused) {
    // These are values of bits 6..2. Together with the 19 entries that kinds_by_major_opcode
    // fills, these 13 make up all 32.
    for (uint32_t index : {2u, 6u, 7u, 10u, 14u, 15u, 21u, 22u, 23u, 26u, 29u, 30u, 31u})
        for (uint32_t rest : {0u, 0xFFFFFF80u, 0x12345600u}) {
            ir_record ir;
            EXPECT_FALSE(decode_fresh(rest | index << 2 | 3, &ir)) << index;
        }
}

// Fields the handlers depend on for the less obvious kinds.
TEST(Decode, RecordFields) {
    // Compares whole records as text. The immediates show that shifts keep their upper bits: 0x403
    // stays 1027, and 0x201 stays 513, a shift of 1 under funct7 0x10. A null record stands for a
    // nop, where only the kind is compared.
    struct field_case {
        const char *what;
        uint32_t word;
        const char *record;
    } cases[] = {
        {"lui x0, 0x12", 0x00012037, nullptr},  // nop: fields mean nothing
        {"csrrs x5, 0xC00, x0", i_type(0xC00, 0, 2, 5, OP_SYSTEM), "csrrs rd=5 rs1=0 rs2=0 rm=0 imm=-1024"},
        {"srai x5, x6, 3", i_type(0x403, 6, 5, 5, OP_IMM), "srai rd=5 rs1=6 rs2=0 rm=0 imm=1027"},
        {"srai funct7 0x10", i_type(0x201, 2, 5, 1, OP_IMM), "srai rd=1 rs1=2 rs2=0 rm=0 imm=513"},
        {"fmadd.s rs3 31", r_type(31 << 2, 3, 2, 3, 1, OP_FMADD), "fmadds rd=1 rs1=2 rs2=3 rm=3 imm=31"},
        {"fnmadd.s rs3 1 format 3", r_type(1 << 2 | 3, 6, 5, 7, 4, 0x4F), "fnmadds rd=4 rs1=5 rs2=6 rm=7 imm=1"},
        {"fadd.s rm 5", r_type(0x00, 3, 2, 5, 1, OP_FP), "fadds rd=1 rs1=2 rs2=3 rm=5 imm=0"},
        {"fmv.w.x funct3 5 rs2 7", r_type(0x78, 7, 2, 5, 1, OP_FP), "fmvwx rd=1 rs1=2 rs2=7 rm=5 imm=0"},
        {"amoswap.w.aqrl funct3 3", r_type(1 << 2 | 3, 3, 2, 3, 1, OP_AMO), "amoswapw rd=1 rs1=2 rs2=3 rm=0 imm=0"},
        {"fence rw, rw (rd 5, rs1 6)", i_type(0x033, 6, 0, 5, OP_MISC_MEM), "fence rd=0 rs1=0 rs2=0 rm=0 imm=0"},
        {"ecall rd 5", i_type(0, 0, 0, 5, OP_SYSTEM), "ecall rd=5 rs1=0 rs2=0 rm=0 imm=0"},
    };
    for (const field_case &c : cases) {
        ir_record ir;
        ASSERT_TRUE(decode_fresh(c.word, &ir)) << c.what;
        if (c.record)
            EXPECT_EQ(describe(ir), c.record) << c.what;
        else
            EXPECT_EQ(ir.opcode, INSN_NOP) << c.what;
        EXPECT_TRUE(untouched_tail(ir)) << c.what;
    }
}

TEST(DecodeDeath, NullRecordIsFatal) {
    // The pattern leaves the line number open but fixes the file name and the asserted expression,
    // so renaming the parameter ir breaks this test.
    EXPECT_DEATH(decode_insn(nullptr, 0x00000013), "decode\\.cpp:[0-9]+: assertion failed: ir");
}

namespace {

// The kinds each major opcode may yield.
std::bitset<INSN_KIND_COUNT> kinds_between(std::initializer_list<std::pair<int, int>> ranges) {
    // Both ends of a range are included and the kinds between them follow enum order, so a kind
    // added inside a range is allowed without any change here.
    std::bitset<INSN_KIND_COUNT> set;
    for (auto [first, last] : ranges)
        for (int k = first; k <= last; k++) set.set(k);
    return set;
}

std::vector<std::bitset<INSN_KIND_COUNT>> kinds_by_major_opcode() {
    // Indexed by bits 6..2 of the word. Entries not filled below stay empty, so any word accepted
    // under such an opcode is reported.
    std::vector<std::bitset<INSN_KIND_COUNT>> allowed(32);
    allowed[0] = kinds_between({{INSN_LB, INSN_LHU}});
    allowed[1] = kinds_between({{INSN_FLW, INSN_FLW}});
    allowed[3] = kinds_between({{INSN_FENCE, INSN_FENCE}, {INSN_FENCEI, INSN_FENCEI}});
    // INSN_NOP is allowed only under the five opcodes whose instructions do nothing but write rd,
    // matching becomes_nop_for_x0.
    allowed[4] = kinds_between({{INSN_ADDI, INSN_SRAI}, {INSN_NOP, INSN_NOP}});
    allowed[5] = kinds_between({{INSN_AUIPC, INSN_AUIPC}, {INSN_NOP, INSN_NOP}});
    allowed[8] = kinds_between({{INSN_SB, INSN_SW}});
    allowed[9] = kinds_between({{INSN_FSW, INSN_FSW}});
    allowed[11] = kinds_between({{INSN_LRW, INSN_AMOMAXUW}});
    allowed[12] = kinds_between({{INSN_ADD, INSN_AND}, {INSN_MUL, INSN_REMU}, {INSN_NOP, INSN_NOP}});
    allowed[13] = kinds_between({{INSN_LUI, INSN_LUI}, {INSN_NOP, INSN_NOP}});
    // Needs the four fused multiply-add kinds to be consecutive in the enum and in the order of
    // their opcodes: 0x43, 0x47, 0x4B and 0x4F give indexes 16 to 19.
    for (int i = 0; i < 4; i++) allowed[16 + i] = kinds_between({{INSN_FMADDS + i, INSN_FMADDS + i}});
    allowed[20] = kinds_between({{INSN_FADDS, INSN_FMVWX}});
    allowed[24] = kinds_between({{INSN_BEQ, INSN_BGEU}});
    allowed[25] = kinds_between({{INSN_JALR, INSN_JALR}});
    allowed[27] = kinds_between({{INSN_JAL, INSN_JAL}});
    allowed[28] = kinds_between({{INSN_ECALL, INSN_WFI}, {INSN_MRET, INSN_SFENCEVMA}, {INSN_CSRRW, INSN_CSRRCI}});
    return allowed;
}

// An accepted record carries a kind its major opcode yields and register
// numbers that index the register files.
void check_sane(uint32_t word, const std::vector<std::bitset<INSN_KIND_COUNT>> &allowed, int *bad) {
    ir_record ir;
    // A refusal is not judged here; this check is only about what an accepted word turns into.
    if (!decode_fresh(word, &ir)) return;
    // The comparison with INSN_KIND_COUNT must stay first: indexing a bitset beyond its size is
    // undefined, and the && stops before it.
    bool ok = ir.opcode < INSN_KIND_COUNT && allowed[(word >> 2) & 31][ir.opcode] && ir.rd < 32 && ir.rs1 < 32 &&
              ir.rs2 < 32 && ir.rm < 8 && untouched_tail(ir);
    // Counts every bad word but prints only the first ten, so a broken decoder does not flood the
    // log. The caller checks the total.
    if (!ok && ++*bad <= 10) ADD_FAILURE() << std::hex << "word 0x" << word << " gave " << describe(ir);
}

}  // namespace

TEST(Decode, SweepNeverYieldsAnImpossibleRecord) {
    std::vector<std::bitset<INSN_KIND_COUNT>> allowed = kinds_by_major_opcode();
    // The sweep below covers 128 * 8 * 128 * 32 = 4,194,304 words. Its rd is 5, so the rule for x0
    // cannot hide a wrong kind behind a nop.
    int bad = 0;
    // Every opcode (low bits included) x funct3 x funct7 x rs2, fixed rd and rs1.
    for (uint32_t op = 0; op < 128; op++)
        for (uint32_t funct3 = 0; funct3 < 8; funct3++)
            for (uint32_t funct7 = 0; funct7 < 128; funct7++)
                for (uint32_t rs2 = 0; rs2 < 32; rs2++)
                    check_sane(r_type(funct7, rs2, 6, funct3, 5, op), allowed, &bad);
    // Random words (xorshift32, fixed seed).
    uint32_t x = 0x9E3779B9;
    for (int i = 0; i < 4'000'000; i++) {
        // A xorshift state that starts nonzero does not become 0, and the fixed seed gives the
        // same words on each run, so a failure can be repeated.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        check_sane(x, allowed, &bad);
    }
    EXPECT_EQ(bad, 0);
}

// ---- the decoder's encodings as match/mask rows ----
//
// Each row is one set of words the decoder turns into one kind: a word is in
// the row when (word & mask) == match. Bits 1..0 are in no mask (the decoder
// ignores them). Rows of different kinds must be disjoint unless the overlap
// is listed below with the row that wins; the decoder must then agree with
// the table on every word, and the assembler's encodings must land in the
// rows of their kinds.

namespace {

constexpr uint32_t MASK_OPCODE = 0x0000007C;  // bits 6..2
constexpr uint32_t MASK_RD = 0x00000F80;
constexpr uint32_t MASK_FUNCT3 = 0x00007000;
constexpr uint32_t MASK_RS1 = 0x000F8000;
constexpr uint32_t MASK_RS2 = 0x01F00000;
constexpr uint32_t MASK_FUNCT7 = 0xFE000000;
constexpr uint32_t MASK_FUNCT5 = 0xF8000000;
constexpr uint32_t MASK_FUNCT12 = 0xFFF00000;
// Bit 5 of a shift amount: set, it would mean a shift of 32 or more, which a 32-bit register does
// not have.
constexpr uint32_t MASK_BIT25 = 0x02000000;
constexpr uint32_t MASK_BIT31 = 0x80000000;  // of a CSR number: 0x800 and above

constexpr uint32_t OP_LOAD_FP = 0x07, OP_STORE_FP = 0x27, OP_FMSUB = 0x47, OP_FNMSUB = 0x4B, OP_FNMADD = 0x4F;

// A row may set match bits only inside its mask. A bit outside could not survive word & mask, so
// the row would hold no word at all; RowsAreWellFormedAndCoverEveryKind checks this.
struct encoding_row {
    const char *name;
    insn_opcode kind;
    uint32_t match;
    uint32_t mask;
};

// These helpers build match values and clear bits 1..0 through opcode(). For sra, funct7_3(OP_REG,
// 0x20, 5) gives 0x30 | 0x40000000 | 0x5000 = 0x40005030. Field values are not masked, so an
// oversized one would spill into the neighbouring bits.
constexpr uint32_t opcode(uint32_t op) { return op & MASK_OPCODE; }
constexpr uint32_t funct3(uint32_t op, uint32_t f3) { return opcode(op) | f3 << 12; }
constexpr uint32_t funct7(uint32_t op, uint32_t f7) { return opcode(op) | f7 << 25; }
constexpr uint32_t funct7_3(uint32_t op, uint32_t f7, uint32_t f3) { return funct7(op, f7) | f3 << 12; }
constexpr uint32_t funct7_rs2(uint32_t op, uint32_t f7, uint32_t rs2) { return funct7(op, f7) | rs2 << 20; }
constexpr uint32_t funct5(uint32_t f5) { return opcode(OP_AMO) | f5 << 27; }
constexpr uint32_t funct12(uint32_t f12) { return opcode(OP_SYSTEM) | f12 << 20; }

// Bits that a mask omits are free. Rows for jalr, flw and the fused multiply-adds use U, so any
// funct3 is accepted there, as the raw-word cases expect.
constexpr uint32_t U = MASK_OPCODE;
constexpr uint32_t I = MASK_OPCODE | MASK_FUNCT3;
constexpr uint32_t R = MASK_OPCODE | MASK_FUNCT3 | MASK_FUNCT7;
// opcode() leaves the rd bits 0 in match; with MASK_RD in the mask, such a row holds only words
// whose rd is x0.
constexpr uint32_t X0_DESTINATION = MASK_OPCODE | MASK_RD;

// The order of rows has no effect on the result: between kinds, ordered_overlaps decides. Rows of
// one kind may overlap freely, as the CSR pairs do for a zero source below 0x800. Names must be
// unique, because overlaps are listed by name.
const encoding_row ENCODINGS[] = {
    {"lui", INSN_LUI, opcode(OP_LUI), U},
    {"lui to x0", INSN_NOP, opcode(OP_LUI), X0_DESTINATION},
    {"auipc", INSN_AUIPC, opcode(OP_AUIPC), U},
    {"auipc to x0", INSN_NOP, opcode(OP_AUIPC), X0_DESTINATION},
    {"jal", INSN_JAL, opcode(OP_JAL), U},
    {"jalr", INSN_JALR, opcode(OP_JALR), U},
    {"beq", INSN_BEQ, funct3(OP_BRANCH, 0), I},
    {"bne", INSN_BNE, funct3(OP_BRANCH, 1), I},
    {"blt", INSN_BLT, funct3(OP_BRANCH, 4), I},
    {"bge", INSN_BGE, funct3(OP_BRANCH, 5), I},
    {"bltu", INSN_BLTU, funct3(OP_BRANCH, 6), I},
    {"bgeu", INSN_BGEU, funct3(OP_BRANCH, 7), I},
    {"lb", INSN_LB, funct3(OP_LOAD, 0), I},
    {"lh", INSN_LH, funct3(OP_LOAD, 1), I},
    {"lw", INSN_LW, funct3(OP_LOAD, 2), I},
    {"lbu", INSN_LBU, funct3(OP_LOAD, 4), I},
    {"lhu", INSN_LHU, funct3(OP_LOAD, 5), I},
    {"sb", INSN_SB, funct3(OP_STORE, 0), I},
    {"sh", INSN_SH, funct3(OP_STORE, 1), I},
    {"sw", INSN_SW, funct3(OP_STORE, 2), I},
    {"addi", INSN_ADDI, funct3(OP_IMM, 0), I},
    {"slli", INSN_SLLI, funct3(OP_IMM, 1), I | MASK_BIT25},
    {"slti", INSN_SLTI, funct3(OP_IMM, 2), I},
    {"sltiu", INSN_SLTIU, funct3(OP_IMM, 3), I},
    {"xori", INSN_XORI, funct3(OP_IMM, 4), I},
    {"srli", INSN_SRLI, funct3(OP_IMM, 5), R},
    {"srai", INSN_SRAI, funct3(OP_IMM, 5), I | MASK_BIT25},
    {"ori", INSN_ORI, funct3(OP_IMM, 6), I},
    {"andi", INSN_ANDI, funct3(OP_IMM, 7), I},
    {"OP-IMM to x0", INSN_NOP, opcode(OP_IMM), X0_DESTINATION},
    {"add", INSN_ADD, funct7_3(OP_REG, 0x00, 0), R},
    {"sub", INSN_SUB, funct7_3(OP_REG, 0x20, 0), R},
    {"sll", INSN_SLL, funct7_3(OP_REG, 0x00, 1), R},
    {"slt", INSN_SLT, funct7_3(OP_REG, 0x00, 2), R},
    {"sltu", INSN_SLTU, funct7_3(OP_REG, 0x00, 3), R},
    {"xor", INSN_XOR, funct7_3(OP_REG, 0x00, 4), R},
    {"srl", INSN_SRL, funct7_3(OP_REG, 0x00, 5), R},
    {"sra", INSN_SRA, funct7_3(OP_REG, 0x20, 5), R},
    {"or", INSN_OR, funct7_3(OP_REG, 0x00, 6), R},
    {"and", INSN_AND, funct7_3(OP_REG, 0x00, 7), R},
    {"mul", INSN_MUL, funct7_3(OP_REG, 0x01, 0), R},
    {"mulh", INSN_MULH, funct7_3(OP_REG, 0x01, 1), R},
    {"mulhsu", INSN_MULHSU, funct7_3(OP_REG, 0x01, 2), R},
    {"mulhu", INSN_MULHU, funct7_3(OP_REG, 0x01, 3), R},
    {"div", INSN_DIV, funct7_3(OP_REG, 0x01, 4), R},
    {"divu", INSN_DIVU, funct7_3(OP_REG, 0x01, 5), R},
    {"rem", INSN_REM, funct7_3(OP_REG, 0x01, 6), R},
    {"remu", INSN_REMU, funct7_3(OP_REG, 0x01, 7), R},
    {"OP to x0", INSN_NOP, opcode(OP_REG), X0_DESTINATION},
    {"fence", INSN_FENCE, funct3(OP_MISC_MEM, 0), I},
    {"fence.i", INSN_FENCEI, funct3(OP_MISC_MEM, 1), I},
    {"ecall", INSN_ECALL, funct12(0x000), I | MASK_FUNCT12},
    {"ebreak", INSN_EBREAK, funct12(0x001), I | MASK_FUNCT12},
    {"wfi", INSN_WFI, funct12(0x105), I | MASK_FUNCT12},
    {"mret", INSN_MRET, funct12(0x302), I | MASK_FUNCT12},
    {"sfence.vma", INSN_SFENCEVMA, funct7_3(OP_SYSTEM, 0x09, 0), R},
    // A CSR instruction is refused only when it would write (a nonzero
    // source) a CSR of 0x800 and above: two rows per kind.
    {"csrrw from x0", INSN_CSRRW, funct3(OP_SYSTEM, 1), I | MASK_RS1},
    {"csrrw below 0x800", INSN_CSRRW, funct3(OP_SYSTEM, 1), I | MASK_BIT31},
    {"csrrs from x0", INSN_CSRRS, funct3(OP_SYSTEM, 2), I | MASK_RS1},
    {"csrrs below 0x800", INSN_CSRRS, funct3(OP_SYSTEM, 2), I | MASK_BIT31},
    {"csrrc from x0", INSN_CSRRC, funct3(OP_SYSTEM, 3), I | MASK_RS1},
    {"csrrc below 0x800", INSN_CSRRC, funct3(OP_SYSTEM, 3), I | MASK_BIT31},
    {"csrrwi of 0", INSN_CSRRWI, funct3(OP_SYSTEM, 5), I | MASK_RS1},
    {"csrrwi below 0x800", INSN_CSRRWI, funct3(OP_SYSTEM, 5), I | MASK_BIT31},
    {"csrrsi of 0", INSN_CSRRSI, funct3(OP_SYSTEM, 6), I | MASK_RS1},
    {"csrrsi below 0x800", INSN_CSRRSI, funct3(OP_SYSTEM, 6), I | MASK_BIT31},
    {"csrrci of 0", INSN_CSRRCI, funct3(OP_SYSTEM, 7), I | MASK_RS1},
    {"csrrci below 0x800", INSN_CSRRCI, funct3(OP_SYSTEM, 7), I | MASK_BIT31},
    {"amoadd.w", INSN_AMOADDW, funct5(0), U | MASK_FUNCT5},
    {"amoswap.w", INSN_AMOSWAPW, funct5(1), U | MASK_FUNCT5},
    {"lr.w", INSN_LRW, funct5(2), U | MASK_FUNCT5},
    {"sc.w", INSN_SCW, funct5(3), U | MASK_FUNCT5},
    {"amoxor.w", INSN_AMOXORW, funct5(4), U | MASK_FUNCT5},
    {"amoor.w", INSN_AMOORW, funct5(8), U | MASK_FUNCT5},
    {"amoand.w", INSN_AMOANDW, funct5(12), U | MASK_FUNCT5},
    {"amomin.w", INSN_AMOMINW, funct5(16), U | MASK_FUNCT5},
    {"amomax.w", INSN_AMOMAXW, funct5(20), U | MASK_FUNCT5},
    {"amominu.w", INSN_AMOMINUW, funct5(24), U | MASK_FUNCT5},
    {"amomaxu.w", INSN_AMOMAXUW, funct5(28), U | MASK_FUNCT5},
    {"flw", INSN_FLW, opcode(OP_LOAD_FP), U},
    {"fsw", INSN_FSW, opcode(OP_STORE_FP), U},
    {"fmadd.s", INSN_FMADDS, opcode(OP_FMADD), U},
    {"fmsub.s", INSN_FMSUBS, opcode(OP_FMSUB), U},
    {"fnmsub.s", INSN_FNMSUBS, opcode(OP_FNMSUB), U},
    {"fnmadd.s", INSN_FNMADDS, opcode(OP_FNMADD), U},
    {"fadd.s", INSN_FADDS, funct7(OP_FP, 0x00), U | MASK_FUNCT7},
    {"fsub.s", INSN_FSUBS, funct7(OP_FP, 0x04), U | MASK_FUNCT7},
    {"fmul.s", INSN_FMULS, funct7(OP_FP, 0x08), U | MASK_FUNCT7},
    {"fdiv.s", INSN_FDIVS, funct7(OP_FP, 0x0C), U | MASK_FUNCT7},
    {"fsqrt.s", INSN_FSQRTS, funct7(OP_FP, 0x2C), U | MASK_FUNCT7},
    {"fsgnj.s", INSN_FSGNJS, funct7_3(OP_FP, 0x10, 0), R},
    {"fsgnjn.s", INSN_FSGNJNS, funct7_3(OP_FP, 0x10, 1), R},
    {"fsgnjx.s", INSN_FSGNJXS, funct7_3(OP_FP, 0x10, 2), R},
    {"fmin.s", INSN_FMINS, funct7_3(OP_FP, 0x14, 0), R},
    {"fmax.s", INSN_FMAXS, funct7_3(OP_FP, 0x14, 1), R},
    {"fle.s", INSN_FLES, funct7_3(OP_FP, 0x50, 0), R},
    {"flt.s", INSN_FLTS, funct7_3(OP_FP, 0x50, 1), R},
    {"feq.s", INSN_FEQS, funct7_3(OP_FP, 0x50, 2), R},
    {"fcvt.w.s", INSN_FCVTWS, funct7_rs2(OP_FP, 0x60, 0), U | MASK_FUNCT7 | MASK_RS2},
    {"fcvt.wu.s", INSN_FCVTWUS, funct7_rs2(OP_FP, 0x60, 1), U | MASK_FUNCT7 | MASK_RS2},
    {"fcvt.s.w", INSN_FCVTSW, funct7_rs2(OP_FP, 0x68, 0), U | MASK_FUNCT7 | MASK_RS2},
    {"fcvt.s.wu", INSN_FCVTSWU, funct7_rs2(OP_FP, 0x68, 1), U | MASK_FUNCT7 | MASK_RS2},
    {"fmv.x.w", INSN_FMVXW, funct7_3(OP_FP, 0x70, 0), R},
    {"fclass.s", INSN_FCLASSS, funct7_3(OP_FP, 0x70, 1), R},
    {"fmv.w.x", INSN_FMVWX, funct7(OP_FP, 0x78), U | MASK_FUNCT7},
};

// The overlaps the decoder resolves on purpose, each with the row that wins.
struct ordered_overlap {
    // Winner and losers refer to rows by the name field in ENCODINGS. A name that matches no row
    // would order nothing, so the disjointness test looks up each one.
    const char *winner;
    std::vector<const char *> losers;
};

const std::vector<ordered_overlap> &ordered_overlaps() {
    static const std::vector<ordered_overlap> list = {
        // An instruction whose only effect is writing x0 is a nop, whatever
        // its other fields (even those no kind accepts).
        {"lui to x0", {"lui"}},
        {"auipc to x0", {"auipc"}},
        {"OP-IMM to x0", {"addi", "slli", "slti", "sltiu", "xori", "srli", "srai", "ori", "andi"}},
        {"OP to x0", {"add", "sub", "sll", "slt", "sltu", "xor", "srl", "sra", "or", "and", "mul", "mulh",
                      "mulhsu", "mulhu", "div", "divu", "rem", "remu"}},
        // funct7 0 is srli; srai accepts every other funct7 with bit 25 clear.
        {"srli", {"srai"}},
    };
    return list;
}

bool rows_overlap(const encoding_row &a, const encoding_row &b) {
    // Two rows share a word exactly when they agree on every bit that both fix. "add" and "OP to
    // x0" both fix only the opcode bits, which are equal, so they overlap; "add" and "sub" differ
    // in funct7 and do not.
    return ((a.match ^ b.match) & a.mask & b.mask) == 0;
}

bool listed_winner(const encoding_row &winner, const encoding_row &loser) {
    // Looks up direct pairs only and derives nothing from chains, so a row that beats two others
    // must list both.
    for (const ordered_overlap &o : ordered_overlaps())
        if (std::strcmp(o.winner, winner.name) == 0)
            for (const char *name : o.losers)
                if (std::strcmp(name, loser.name) == 0) return true;
    return false;
}

const encoding_row *row_named(const char *name) {
    // Returns the first match. The well-formedness test relies on this to find duplicate names:
    // the second row of a name would get the address of the first.
    for (const encoding_row &row : ENCODINGS)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// The kind the table gives a word, or REFUSED when no row holds it. A word
// in rows of several kinds takes the kind of the row that wins over all the
// others; null *unordered when no row does.
int table_kind(uint32_t word, const encoding_row **unordered = nullptr) {
    // Sized for the whole table, so no word can overflow it however many rows hold it.
    const encoding_row *held[std::size(ENCODINGS)];
    size_t count = 0;
    for (const encoding_row &row : ENCODINGS)
        if ((word & row.mask) == row.match) held[count++] = &row;
    for (size_t i = 0; i < count; i++) {
        bool wins = true;
        // A row wins when every other row holding the word has its kind or is listed as its loser.
        // For "srli x0, x2, 3" the rows srli, srai and "OP-IMM to x0" all match; srli loses to the
        // last, which beats both, so the kind is INSN_NOP.
        for (size_t j = 0; j < count && wins; j++)
            wins = held[j]->kind == held[i]->kind || listed_winner(*held[i], *held[j]);
        if (wins) return held[i]->kind;
    }
    // Written only when rows matched and none won. The caller must set the pointer to null first,
    // and a caller that passes none sees such a word as REFUSED.
    if (unordered && count > 0) *unordered = held[0];
    return REFUSED;
}

int decoder_kind(uint32_t word) {
    ir_record ir;
    // Uses the same values as table_kind, so the two results can be compared directly.
    return decode_fresh(word, &ir) ? ir.opcode : REFUSED;
}

}  // namespace

TEST(DecodeEncodings, RowsAreWellFormedAndCoverEveryKind) {
    std::bitset<INSN_KIND_COUNT> covered;
    for (const encoding_row &row : ENCODINGS) {
        EXPECT_EQ(row.match & ~row.mask, 0u) << row.name;
        // With the full opcode in each mask, no row can reach across major opcodes; the next line
        // keeps the two ignored bits out.
        EXPECT_EQ(row.mask & MASK_OPCODE, MASK_OPCODE) << row.name;
        EXPECT_EQ(row.mask & 3, 0u) << row.name;
        // Compares addresses and not contents, so two rows with equal names fail even if they are
        // otherwise identical.
        EXPECT_EQ(row_named(row.name), &row) << row.name << " is not the only row of its name";
        covered.set(row.kind);
    }
    for (int k = 0; k <= INSN_FMVWX; k++)
        if (k != INSN_URET && k != INSN_HRET) EXPECT_TRUE(covered[k]) << insn_names[k];
}

// As Spike checks its opcode list: two rows of different kinds share no word
// unless the overlap is listed, and every listed overlap is real.
TEST(DecodeEncodings, RowsOfDifferentKindsAreDisjointOrDeliberatelyOrdered) {
    for (const encoding_row &a : ENCODINGS)
        for (const encoding_row &b : ENCODINGS) {
            // Visits each pair once by taking only a before b in the array, and passes over pairs
            // of one kind, whose overlap does no harm.
            if (&a >= &b || a.kind == b.kind) continue;
            bool ordered = listed_winner(a, b) || listed_winner(b, a);
            // Works in both directions: an overlap that is not listed fails, and so does a listed
            // pair that shares no word.
            EXPECT_EQ(rows_overlap(a, b), ordered) << a.name << " / " << b.name;
            EXPECT_FALSE(listed_winner(a, b) && listed_winner(b, a)) << a.name << " / " << b.name;
        }
    for (const ordered_overlap &o : ordered_overlaps()) {
        // A misspelt winner or loser is caught here by name.
        EXPECT_NE(row_named(o.winner), nullptr) << o.winner;
        for (const char *loser : o.losers) EXPECT_NE(row_named(loser), nullptr) << loser;
    }
}

// The decoder and the table agree on every word of a sweep over the fields
// the decoder examines (x0 and another register in rd and rs1), and on
// random words. A decoder case that shadowed another would show here.
TEST(DecodeEncodings, DecoderAgreesWithTheTable) {
    int bad = 0;
    auto check = [&](uint32_t word) {
        // Reset for each word, because table_kind leaves it alone when the word has a winner or no
        // row.
        const encoding_row *unordered = nullptr;
        int expected = table_kind(word, &unordered);
        int got = decoder_kind(word);
        // The unordered test is needed on its own: a word without a winner comes back as REFUSED
        // and would agree with a decoder that refuses it.
        if ((expected != got || unordered) && ++bad <= 10)
            ADD_FAILURE() << std::hex << "word 0x" << word << ": table "
                          << (unordered ? "has no winner" : expected == REFUSED ? "refuses" : insn_names[expected])
                          << ", decoder " << (got == REFUSED ? "refuses" : insn_names[got]);
    };
    // 32 * 8 * 128 * 32 * 2 * 2 = 4,194,304 words. The x0 choices matter: rd 0 reaches the nop
    // rows, and rs1 0 the CSR rows that accept numbers from 0x800 up. The fixed low bits 3 lose
    // nothing that the table looks at.
    for (uint32_t op = 0; op < 32; op++)
        for (uint32_t f3 = 0; f3 < 8; f3++)
            for (uint32_t f7 = 0; f7 < 128; f7++)
                for (uint32_t rs2 = 0; rs2 < 32; rs2++)
                    for (uint32_t rd : {0u, 5u})
                        for (uint32_t rs1 : {0u, 6u}) check(r_type(f7, rs2, rs1, f3, rd, op << 2 | 3));
    uint32_t x = 0x2545F491;  // xorshift32, fixed seed
    for (int i = 0; i < 1'000'000; i++) {
        // The random words also vary bits the sweep holds fixed, such as other register numbers
        // and the two low bits.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        check(x);
    }
    EXPECT_EQ(bad, 0);
}

// The table is the assembler's too: every assembled case lands in a row of
// the kind its source line names.
TEST(DecodeEncodings, AssembledInstructionsLandInTheRowsOfTheirKinds) {
    const std::vector<assembled_case> cases = assembled_cases();
    SKIP_WITHOUT_ASSEMBLED_CASES(cases);
    for (const assembled_case &c : cases) {
        // The decoder takes no part here: the table is held directly against the assembler, so a
        // mistake shared by decoder and table still shows.
        int kind = table_kind(c.word);
        // A word in no row gives -1, which equals no opcode and fails. Lines that write x0 expect
        // INSN_NOP, so they exercise the overlap order as well.
        EXPECT_EQ(kind, expected_record(c.line.text).opcode)
            << "line " << c.line.number << ": " << c.line.text << " gives "
            << (kind == REFUSED ? "no row" : insn_names[kind]);
    }
}

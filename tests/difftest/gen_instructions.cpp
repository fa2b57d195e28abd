// Operands and single instructions: the random choices every item is made of.
#include <cstdarg>
#include <cstdio>

#include "gen_generator.h"

namespace difftest_gen {

namespace {

// Builds the text of single instructions from random operands. Every choice is drawn from the
// generator's one random source, so adding, dropping or reordering a draw changes the program a
// seed yields. Operand helpers keep the results runnable: destinations avoid reserved registers,
// offsets stay inside the data area, and fcsr keeps a valid rounding mode. The instruction
// builders combine these helpers into one line of assembly, and word() selects a builder by weight
// from a table, leaving out the float rows when the options exclude them.
constexpr int FRM_VALID = 5;               // frm values 0..4; 5..7 are reserved

// Integers, among them odd ones above 2^24 that convert to binary32 as ties.
const uint32_t SPECIAL_VALUES[] = {0,          1,          0xFFFFFFFF, 2,          0x7FFFFFFF, 0x80000000,
                                   0x80000001, 0x0000FFFF, 0x00010000, 0x000007FF, 0x00000800, 0xFFFFF800,
                                   0xFFFF8000, 0x00000080, 0xFFFFFF80, 31,         32,         33,
                                   0x01000001, 0x01000003, 0xFEFFFFFF, 0x02000006, 0x00FFFFFF, 0xFF000001};

// Each entry must fit a signed 12-bit immediate, -2048 to 2047, because imm12() passes it on
// unchecked.
const int SPECIAL_IMMEDIATES[] = {0, 1, -1, 2047, -2048, 2046, -2047, 0x7F, 0x80};
const int SPECIAL_SHIFTS[] = {0, 1, 31, 16};
// Entries are 20-bit fields as lui and auipc take them, so they must stay below 0x100000.
const uint32_t SPECIAL_UPPERS[] = {0, 1, 0x80000, 0xFFFFF, 0x7FFFF};
const char *const BRANCHES[] = {"beq", "bne", "blt", "bge", "bltu", "bgeu"};

// Binary32 patterns: zeros, ones, infinities, quiet and signalling NaNs,
// subnormals, the extremes, halves (ties when converted to integers) and the
// limits of the integer conversions.
const uint32_t SPECIAL_FLOATS[] = {
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x40000000, 0x7F800000, 0xFF800000, 0x7FC00000,
    0xFFC00000, 0x7FA00000, 0x7F800001, 0xFFC00123, 0x00000001, 0x807FFFFF, 0x00800000, 0x80800000,
    0x7F7FFFFF, 0xFF7FFFFF, 0x3F7FFFFF, 0x3F800001, 0x4F000000, 0xCF000000, 0x4F800000, 0x4EFFFFFF,
    0x3FC00000, 0x40200000, 0xC0200000, 0x3F000000, 0xBF000000, 0x34000000, 0x4B800000, 0x4B7FFFFF,
    0x00400000, 0x3EAAAAAB, 0x40490FDB, 0xC0600000, 0x40600000, 0xBFC00000, 0x4B000001, 0x33800000,
    0x4B400000, 0xCB400001};

}  // namespace

// The result is cut to 255 characters without notice, so a line of assembly must be shorter than
// the buffer.
std::string format(const char *fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// All the text goes into head, and the item keeps its default flags, so shrinking can only remove
// the lines together.
difftest_item lines(std::vector<std::string> text) {
    difftest_item item;
    item.head = std::move(text);
    return item;
}

// Prints the value as signed: 0xFFFFFFFF becomes -1. The assembler may expand li to two
// instructions, so it does not belong among the one-word builders.
std::string li(int reg, uint32_t v) { return format("li x%d, %d", reg, int32_t(v)); }

// Rebases an offset from the middle to the start of the area: -1536 gives difftest_data+0 and 0
// gives difftest_data+1536.
std::string data_symbol(int offset) { return format("difftest_data+%d", DATA_HALF + offset); }

// The counter only moves forward, so no label repeats within one generator.
std::string generator::label() { return format(".Ld%d", next_label++); }

// Redraws until it hits a register whose reserved bit is clear; with only STRUCTURE_REGS reserved
// that leaves x1 to x27. At least one of x1 to x31 must stay unreserved, or the loop never ends.
int generator::xdest() {
    for (;;) {
        int reg = r.range(1, 31);
        if (!(reserved >> reg & 1)) return reg;
    }
}

// For kinds whose x0 form is still run (a nop, or an access whose value is dropped).
int generator::xdest_or_zero() { return r.chance(6) ? 0 : xdest(); }

// Reserved registers are allowed here, since reading them disturbs nothing.
int generator::xsrc() { return r.chance(8) ? 0 : r.range(1, 31); }

int generator::freg() { return r.range(0, 31); }

uint32_t generator::value() {
    switch (r.below(4)) {
    case 0: return r.pick(SPECIAL_VALUES);
    // Negative draws wrap to large unsigned values, so -1 becomes 0xFFFFFFFF.
    case 1: return uint32_t(r.range(-64, 64));
    case 2: return 1u << r.below(32);
    default: return uint32_t(r.next());
    }
}

uint32_t generator::float_bits() {
    uint32_t sign = uint32_t(r.below(2)) << 31;
    // Biased exponents 120 to 134 give magnitudes from 2^-7 up to just under 2^8.
    uint32_t exponent = uint32_t(r.range(120, 134)) << 23;
    switch (r.below(4)) {
    case 0: return r.pick(SPECIAL_FLOATS);
    case 1: return sign | exponent | (uint32_t(r.next()) & 0x7FFFFF);  // an ordinary number near 1
    // Only the top three fraction bits can be set: a draw of 5 gives the significand 1 + 5/8 =
    // 1.625.
    case 2: return sign | exponent | r.below(8) << 20;  // few significant bits: exact results
    default: return uint32_t(r.next());
    }
}

int generator::imm12() {
    switch (r.below(4)) {
    case 0: return r.pick(SPECIAL_IMMEDIATES);
    case 1: return r.range(-16, 16);
    default: return r.range(-2048, 2047);
    }
}

int generator::shamt() { return r.chance(30) ? r.pick(SPECIAL_SHIFTS) : r.range(0, 31); }

uint32_t generator::upper() { return r.chance(30) ? r.pick(SPECIAL_UPPERS) : r.below(0x100000); }

// Offset from x31 of an access of size bytes inside the data area; mostly
// aligned and mostly near the middle, so that loads meet earlier stores.
int generator::data_offset(int size) {
    // Leaves room for the whole access: with size 4 the last offset is 1532, so it ends at byte
    // 1535. Both ends also fit the signed 12-bit offset of a load or store.
    int lo = -DATA_HALF, hi = DATA_HALF - size;
    if (r.chance(50)) lo = -64, hi = 64 - size;
    int offset = r.range(lo, hi);
    // Rounds down, also for negative offsets: with size 4, -61 becomes -64. Both lower bounds are
    // multiples of the sizes used, so the result cannot drop below them. The mask needs size to be
    // a power of two.
    if (r.chance(75)) offset &= ~(size - 1);
    return offset;
}

// A word-aligned offset from x31, for the atomics (qemu requires alignment).
int generator::aligned_offset() { return data_offset(4) & ~3; }

// The text carries its own leading comma so that callers can append it straight after the last
// operand; when it is empty the assembler's default mode applies.
std::string generator::rounding() { return r.chance(15) ? std::string() : std::string(", ") + r.pick(ROUNDING_MODES); }

// An fcsr value with a valid rounding mode.
uint32_t generator::fcsr_value() { return uint32_t(r.below(FRM_VALID)) << 5 | r.below(32); }

// Passing -1 compares a register with itself, which fixes the outcome: beq, bge and bgeu are
// taken, the other three are not.
std::string generator::branch(const std::string &target) { return branch(target, xsrc(), r.chance(15) ? -1 : xsrc()); }

// b < 0: the same register twice.
std::string generator::branch(const std::string &target, int a, int b) {
    return format("%s x%d, x%d, %s", r.pick(BRANCHES), a, b < 0 ? a : b, target.c_str());
}

std::string generator::alu_imm() {
    static const char *const KINDS[] = {"addi", "slti", "sltiu", "xori", "ori", "andi"};
    static const char *const SHIFTS[] = {"slli", "srli", "srai"};
    if (r.chance(30)) return format("%s x%d, x%d, %d", r.pick(SHIFTS), xdest_or_zero(), xsrc(), shamt());
    return format("%s x%d, x%d, %d", r.pick(KINDS), xdest_or_zero(), xsrc(), imm12());
}

std::string generator::alu_reg() {
    static const char *const KINDS[] = {"add",  "sub",  "sll",    "slt",   "sltu", "xor",  "srl", "sra", "or",
                                        "and",  "mul",  "mulh",   "mulhsu", "mulhu", "div", "divu", "rem", "remu"};
    // Sometimes repeats the source on purpose, giving cases such as sub with a zero result or a
    // division of a value by itself.
    int a = xsrc(), b = r.chance(10) ? a : xsrc();
    return format("%s x%d, x%d, x%d", r.pick(KINDS), xdest_or_zero(), a, b);
}

std::string generator::upper_insn() {
    return format("%s x%d, 0x%x", r.chance(50) ? "lui" : "auipc", xdest_or_zero(), upper());
}

std::string generator::load() {
    static const char *const KINDS[] = {"lb", "lbu", "lh", "lhu", "lw"};
    // Runs parallel to KINDS, so both arrays must change together; a wrong size could let an
    // access leave the data area.
    static const int SIZES[] = {1, 1, 2, 2, 4};
    int kind = int(r.below(5));
    return format("%s x%d, %d(x%d)", KINDS[kind], xdest_or_zero(), data_offset(SIZES[kind]), REG_DATA);
}

std::string generator::store() {
    static const char *const KINDS[] = {"sb", "sh", "sw"};
    static const int SIZES[] = {1, 2, 4};
    int kind = int(r.below(3));
    return format("%s x%d, %d(x%d)", KINDS[kind], xsrc(), data_offset(SIZES[kind]), REG_DATA);
}

// Every form targets x0, so registers and memory stay as they were whatever the sources hold.
std::string generator::nop_form() {
    switch (r.below(6)) {
    case 0: return "addi x0, x0, 0";
    case 1: return format("add x0, x%d, x%d", xsrc(), xsrc());
    case 2: return format("lui x0, 0x%x", upper());
    case 3: return format("auipc x0, 0x%x", upper());
    case 4: return format("mul x0, x%d, x%d", xsrc(), xsrc());
    default: return format("xori x0, x%d, %d", xsrc(), imm12());
    }
}

std::string generator::fence() {
    static const char *const KINDS[] = {"fence", "fence rw, rw", "fence iorw, iorw", "fence r, w", "fence.i"};
    return r.pick(KINDS);
}

// address_reg must hold a word-aligned address inside the data area, as the access has no offset
// to adjust it.
std::string generator::amo(int address_reg) {
    static const char *const ORDER[] = {"", ".aq", ".rl", ".aqrl"};
    return format("%s%s x%d, x%d, (x%d)", r.pick(AMOS), r.pick(ORDER), xdest_or_zero(), xsrc(), address_reg);
}

// CSR accesses that behave alike on both machines: fcsr and fflags
// reads, flag sets and clears below bit 5, and fcsr writes that keep the
// rounding mode valid. (frm itself and whole writes of fflags differ.)
std::string generator::csr_word() {
    const char *csr = r.chance(50) ? "fcsr" : "fflags";
    switch (r.below(5)) {
    case 0: return format("csrrs x%d, %s, x0", xdest_or_zero(), csr);
    case 1: return format("csrrsi x%d, %s, %d", xdest_or_zero(), csr, r.range(0, 31));
    case 2: return format("csrrci x%d, %s, %d", xdest_or_zero(), csr, r.range(0, 31));
    // The immediate has five bits, so this also sets the rounding mode field to 0, which is valid.
    case 3: return format("csrrwi x%d, fcsr, %d", xdest_or_zero(), r.range(0, 31));
    // Any source value will do, because clearing bits cannot raise the mode above its old value:
    // from 4 only 4 or 0 can result. Setting bits from an arbitrary register would lack that
    // guarantee.
    default: return format("csrrc x%d, fcsr, x%d", xdest_or_zero(), xsrc());
    }
}

std::string generator::float_op() {
    switch (r.below(12)) {
    case 0: return format("flw f%d, %d(x%d)", freg(), data_offset(4), REG_DATA);
    case 1: return format("fsw f%d, %d(x%d)", freg(), data_offset(4), REG_DATA);
    case 2: {
        static const char *const KINDS[] = {"fmadd.s", "fmsub.s", "fnmsub.s", "fnmadd.s"};
        return format("%s f%d, f%d, f%d, f%d%s", r.pick(KINDS), freg(), freg(), freg(), freg(), rounding().c_str());
    }
    // Two of the twelve draws lead here, making basic arithmetic twice as likely as each other
    // case.
    case 3:
    case 4: {
        static const char *const KINDS[] = {"fadd.s", "fsub.s", "fmul.s", "fdiv.s"};
        return format("%s f%d, f%d, f%d%s", r.pick(KINDS), freg(), freg(), freg(), rounding().c_str());
    }
    case 5: return format("fsqrt.s f%d, f%d%s", freg(), freg(), rounding().c_str());
    case 6: {
        static const char *const KINDS[] = {"fsgnj.s", "fsgnjn.s", "fsgnjx.s", "fmin.s", "fmax.s"};
        // With equal sources the sign-injection forms become move, negate and absolute value.
        int a = freg(), b = r.chance(20) ? a : freg();
        return format("%s f%d, f%d, f%d", r.pick(KINDS), freg(), a, b);
    }
    case 7: return format("%s x%d, f%d%s", r.chance(50) ? "fcvt.w.s" : "fcvt.wu.s", xdest_or_zero(), freg(),
                          rounding().c_str());
    case 8: {
        static const char *const KINDS[] = {"feq.s", "flt.s", "fle.s"};
        // Comparing a register with itself gives 1 for feq.s and fle.s unless it holds a NaN.
        int a = freg(), b = r.chance(20) ? a : freg();
        return format("%s x%d, f%d, f%d", r.pick(KINDS), xdest_or_zero(), a, b);
    }
    case 9: return format("%s x%d, f%d", r.chance(50) ? "fmv.x.w" : "fclass.s", xdest_or_zero(), freg());
    case 10: return format("%s f%d, x%d%s", r.chance(50) ? "fcvt.s.w" : "fcvt.s.wu", freg(), xsrc(),
                           rounding().c_str());
    default: return format("fmv.w.x f%d, x%d", freg(), xsrc());
    }
}

namespace {

// Weights are relative: the rows without F add up to 75, and the two float rows bring the total to
// 100.
const word_row WORDS[] = {
    {"alu_imm", 20, false, [](generator &g) { return g.alu_imm(); }},
    {"alu_reg", 18, false, [](generator &g) { return g.alu_reg(); }},
    {"upper_insn", 5, false, [](generator &g) { return g.upper_insn(); }},
    {"load", 10, false, [](generator &g) { return g.load(); }},
    {"store", 9, false, [](generator &g) { return g.store(); }},
    {"nop_form", 4, false, [](generator &g) { return g.nop_form(); }},
    {"fence", 2, false, [](generator &g) { return g.fence(); }},
    {"amo", 7, false, [](generator &g) { return g.amo(REG_DATA); }},
    {"csr_word", 5, true, [](generator &g) { return g.csr_word(); }},
    {"float_op", 20, true, [](generator &g) { return g.float_op(); }},
};

}  // namespace

std::span<const word_row> words() { return WORDS; }

// Any one non-control instruction.
std::string generator::word() {
    // The total must skip the same rows as the selection loop below, so that the draw always lands
    // on an allowed row.
    int total = 0;
    for (const word_row &row : WORDS)
        if (options.float_ops || !row.needs_float) total += row.weight;
    int pick = r.range(0, total - 1);
    const word_row *chosen = nullptr;
    for (const word_row &row : WORDS) {
        if (!options.float_ops && row.needs_float) continue;
        chosen = &row;
        // A draw of 40 passes alu_imm (20 left) and alu_reg (2 left), then stops at upper_insn
        // because 2 is below 5.
        if (pick < row.weight) break;
        pick -= row.weight;
    }
    return chosen->build(*this);
}

}  // namespace difftest_gen

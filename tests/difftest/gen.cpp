#include "gen.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Register roles. x28..x31 are written only by the structures that own them,
// so random code, and functions called from anywhere, never disturb them.
constexpr int REG_DATA = 31;               // middle of the data area, never written
constexpr int REG_WALK = 28;               // pointer that walking loops advance
constexpr int LOOP_REGS[] = {30, 29};      // loop counters by nesting depth
constexpr int MAX_LOOP_DEPTH = 2;
constexpr uint32_t STRUCTURE_REGS = 0xF0000000u;
constexpr int LINK_REGS[] = {1, 5};        // the two link registers of calls
constexpr int SP = 2;                      // differs between the emulators at entry
constexpr int DATA_HALF = DIFFTEST_DATA_BYTES / 2;
constexpr int MAX_PAGE_EDGES = 2;          // each costs up to 8 KiB of padding
constexpr int PAGE = 4096;

const char *const ROUNDING_MODES[] = {"rne", "rtz", "rdn", "rup", "rmm", "dyn"};
constexpr int FRM_VALID = 5;               // frm values 0..4; 5..7 are reserved

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// splitmix64: fixed across platforms, unlike the standard distributions.
// Several draws in one argument list follow the compiler's order of
// evaluation (left to right with clang), so a seed names one program for a
// given compiler.
struct rng {
    uint64_t state;

    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    int range(int lo, int hi) { return lo + int(below(uint32_t(hi - lo + 1))); }  // inclusive
    bool chance(int percent) { return below(100) < uint32_t(percent); }
    template <class T, size_t N>
    const T &pick(const T (&items)[N]) {
        return items[below(N)];
    }
};

// Integers, among them odd ones above 2^24 that convert to binary32 as ties.
const uint32_t SPECIAL_VALUES[] = {0,          1,          0xFFFFFFFF, 2,          0x7FFFFFFF, 0x80000000,
                                   0x80000001, 0x0000FFFF, 0x00010000, 0x000007FF, 0x00000800, 0xFFFFF800,
                                   0xFFFF8000, 0x00000080, 0xFFFFFF80, 31,         32,         33,
                                   0x01000001, 0x01000003, 0xFEFFFFFF, 0x02000006, 0x00FFFFFF, 0xFF000001};

const int SPECIAL_IMMEDIATES[] = {0, 1, -1, 2047, -2048, 2046, -2047, 0x7F, 0x80};
const int SPECIAL_SHIFTS[] = {0, 1, 31, 16};
const uint32_t SPECIAL_UPPERS[] = {0, 1, 0x80000, 0xFFFFF, 0x7FFFF};
const int WALK_STEPS[] = {4, -4, 8, 1, 2, -2, 4};
const char *const BRANCHES[] = {"beq", "bne", "blt", "bge", "bltu", "bgeu"};
const char *const AMOS[] = {"amoswap.w", "amoadd.w", "amoxor.w", "amoand.w", "amoor.w",
                            "amomin.w",  "amomax.w", "amominu.w", "amomaxu.w"};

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

struct generator {
    rng r;
    difftest_options options;
    int budget = 0;                         // instructions and patterns still to generate
    int next_label = 0;
    uint32_t reserved = STRUCTURE_REGS;     // registers the current code must not write
    int loop_depth = 0;
    int nesting = 0;                        // enclosing structures
    bool in_function = false;
    std::vector<std::string> loop_ends;     // end labels of the enclosing loops
    std::vector<int> function_links;        // link register of each function
    int page_edges = 0;
    int floods = 0;

    std::string label() { return format(".Ld%d", next_label++); }

    // --- operands ---

    int xdest() {
        for (;;) {
            int reg = r.range(1, 31);
            if (!(reserved >> reg & 1)) return reg;
        }
    }
    // For kinds whose x0 form is still run (a nop, or an access whose value is dropped).
    int xdest_or_zero() { return r.chance(6) ? 0 : xdest(); }
    int xsrc() { return r.chance(8) ? 0 : r.range(1, 31); }
    int freg() { return r.range(0, 31); }

    uint32_t value() {
        switch (r.below(4)) {
        case 0: return r.pick(SPECIAL_VALUES);
        case 1: return uint32_t(r.range(-64, 64));
        case 2: return 1u << r.below(32);
        default: return uint32_t(r.next());
        }
    }
    uint32_t float_bits() {
        uint32_t sign = uint32_t(r.below(2)) << 31;
        uint32_t exponent = uint32_t(r.range(120, 134)) << 23;
        switch (r.below(4)) {
        case 0: return r.pick(SPECIAL_FLOATS);
        case 1: return sign | exponent | (uint32_t(r.next()) & 0x7FFFFF);  // an ordinary number near 1
        case 2: return sign | exponent | r.below(8) << 20;  // few significant bits: exact results
        default: return uint32_t(r.next());
        }
    }
    int imm12() {
        switch (r.below(4)) {
        case 0: return r.pick(SPECIAL_IMMEDIATES);
        case 1: return r.range(-16, 16);
        default: return r.range(-2048, 2047);
        }
    }
    int shamt() { return r.chance(30) ? r.pick(SPECIAL_SHIFTS) : r.range(0, 31); }
    uint32_t upper() { return r.chance(30) ? r.pick(SPECIAL_UPPERS) : r.below(0x100000); }
    // Offset from x31 of an access of size bytes inside the data area; mostly
    // aligned and mostly near the middle, so that loads meet earlier stores.
    int data_offset(int size) {
        int lo = -DATA_HALF, hi = DATA_HALF - size;
        if (r.chance(50)) lo = -64, hi = 64 - size;
        int offset = r.range(lo, hi);
        if (r.chance(75)) offset &= ~(size - 1);
        return offset;
    }
    // A word-aligned offset from x31, for the atomics (qemu requires alignment).
    int aligned_offset() { return data_offset(4) & ~3; }
    std::string rounding() { return r.chance(15) ? std::string() : std::string(", ") + r.pick(ROUNDING_MODES); }
    // An fcsr value with a valid rounding mode.
    uint32_t fcsr_value() { return uint32_t(r.below(FRM_VALID)) << 5 | r.below(32); }

    std::string branch(const std::string &target) { return branch(target, xsrc(), r.chance(15) ? -1 : xsrc()); }
    // b < 0: the same register twice.
    std::string branch(const std::string &target, int a, int b) {
        return format("%s x%d, x%d, %s", r.pick(BRANCHES), a, b < 0 ? a : b, target.c_str());
    }

    // --- single instructions: each is exactly one word ---

    std::string alu_imm() {
        static const char *const KINDS[] = {"addi", "slti", "sltiu", "xori", "ori", "andi"};
        static const char *const SHIFTS[] = {"slli", "srli", "srai"};
        if (r.chance(30)) return format("%s x%d, x%d, %d", r.pick(SHIFTS), xdest_or_zero(), xsrc(), shamt());
        return format("%s x%d, x%d, %d", r.pick(KINDS), xdest_or_zero(), xsrc(), imm12());
    }
    std::string alu_reg() {
        static const char *const KINDS[] = {"add",  "sub",  "sll",    "slt",   "sltu", "xor",  "srl", "sra", "or",
                                            "and",  "mul",  "mulh",   "mulhsu", "mulhu", "div", "divu", "rem", "remu"};
        int a = xsrc(), b = r.chance(10) ? a : xsrc();
        return format("%s x%d, x%d, x%d", r.pick(KINDS), xdest_or_zero(), a, b);
    }
    std::string upper_insn() { return format("%s x%d, 0x%x", r.chance(50) ? "lui" : "auipc", xdest_or_zero(), upper()); }
    std::string load() {
        static const char *const KINDS[] = {"lb", "lbu", "lh", "lhu", "lw"};
        static const int SIZES[] = {1, 1, 2, 2, 4};
        int kind = int(r.below(5));
        return format("%s x%d, %d(x%d)", KINDS[kind], xdest_or_zero(), data_offset(SIZES[kind]), REG_DATA);
    }
    std::string store() {
        static const char *const KINDS[] = {"sb", "sh", "sw"};
        static const int SIZES[] = {1, 2, 4};
        int kind = int(r.below(3));
        return format("%s x%d, %d(x%d)", KINDS[kind], xsrc(), data_offset(SIZES[kind]), REG_DATA);
    }
    std::string nop_form() {
        switch (r.below(6)) {
        case 0: return "addi x0, x0, 0";
        case 1: return format("add x0, x%d, x%d", xsrc(), xsrc());
        case 2: return format("lui x0, 0x%x", upper());
        case 3: return format("auipc x0, 0x%x", upper());
        case 4: return format("mul x0, x%d, x%d", xsrc(), xsrc());
        default: return format("xori x0, x%d, %d", xsrc(), imm12());
        }
    }
    std::string fence() {
        static const char *const KINDS[] = {"fence", "fence rw, rw", "fence iorw, iorw", "fence r, w", "fence.i"};
        return r.pick(KINDS);
    }
    std::string amo(int address_reg) {
        static const char *const ORDER[] = {"", ".aq", ".rl", ".aqrl"};
        return format("%s%s x%d, x%d, (x%d)", r.pick(AMOS), r.pick(ORDER), xdest_or_zero(), xsrc(), address_reg);
    }
    // CSR accesses that behave alike on both machines: fcsr and fflags
    // reads, flag sets and clears below bit 5, and fcsr writes that keep the
    // rounding mode valid. (frm itself and whole writes of fflags differ.)
    std::string csr_word() {
        const char *csr = r.chance(50) ? "fcsr" : "fflags";
        switch (r.below(5)) {
        case 0: return format("csrrs x%d, %s, x0", xdest_or_zero(), csr);
        case 1: return format("csrrsi x%d, %s, %d", xdest_or_zero(), csr, r.range(0, 31));
        case 2: return format("csrrci x%d, %s, %d", xdest_or_zero(), csr, r.range(0, 31));
        case 3: return format("csrrwi x%d, fcsr, %d", xdest_or_zero(), r.range(0, 31));
        default: return format("csrrc x%d, fcsr, x%d", xdest_or_zero(), xsrc());
        }
    }
    std::string float_op() {
        switch (r.below(12)) {
        case 0: return format("flw f%d, %d(x%d)", freg(), data_offset(4), REG_DATA);
        case 1: return format("fsw f%d, %d(x%d)", freg(), data_offset(4), REG_DATA);
        case 2: {
            static const char *const KINDS[] = {"fmadd.s", "fmsub.s", "fnmsub.s", "fnmadd.s"};
            return format("%s f%d, f%d, f%d, f%d%s", r.pick(KINDS), freg(), freg(), freg(), freg(), rounding().c_str());
        }
        case 3:
        case 4: {
            static const char *const KINDS[] = {"fadd.s", "fsub.s", "fmul.s", "fdiv.s"};
            return format("%s f%d, f%d, f%d%s", r.pick(KINDS), freg(), freg(), freg(), rounding().c_str());
        }
        case 5: return format("fsqrt.s f%d, f%d%s", freg(), freg(), rounding().c_str());
        case 6: {
            static const char *const KINDS[] = {"fsgnj.s", "fsgnjn.s", "fsgnjx.s", "fmin.s", "fmax.s"};
            int a = freg(), b = r.chance(20) ? a : freg();
            return format("%s f%d, f%d, f%d", r.pick(KINDS), freg(), a, b);
        }
        case 7: return format("%s x%d, f%d%s", r.chance(50) ? "fcvt.w.s" : "fcvt.wu.s", xdest_or_zero(), freg(),
                              rounding().c_str());
        case 8: {
            static const char *const KINDS[] = {"feq.s", "flt.s", "fle.s"};
            int a = freg(), b = r.chance(20) ? a : freg();
            return format("%s x%d, f%d, f%d", r.pick(KINDS), xdest_or_zero(), a, b);
        }
        case 9: return format("%s x%d, f%d", r.chance(50) ? "fmv.x.w" : "fclass.s", xdest_or_zero(), freg());
        case 10: return format("%s f%d, x%d%s", r.chance(50) ? "fcvt.s.w" : "fcvt.s.wu", freg(), xsrc(),
                               rounding().c_str());
        default: return format("fmv.w.x f%d, x%d", freg(), xsrc());
        }
    }
    // Any one non-control instruction.
    std::string word() {
        int pick = r.range(0, options.float_ops ? 99 : 74);
        if (pick < 20) return alu_imm();
        if (pick < 38) return alu_reg();
        if (pick < 43) return upper_insn();
        if (pick < 53) return load();
        if (pick < 62) return store();
        if (pick < 66) return nop_form();
        if (pick < 68) return fence();
        if (pick < 75) return amo(REG_DATA);
        if (pick < 80) return csr_word();
        return float_op();
    }

    // --- patterns of a few instructions, kept together ---

    difftest_item lines(std::vector<std::string> text) {
        difftest_item item;
        item.head = std::move(text);
        return item;
    }
    std::string li(int reg, uint32_t v) { return format("li x%d, %d", reg, int32_t(v)); }
    // lui and addi halves of a 32-bit value.
    static uint32_t hi20(uint32_t v) { return ((v + 0x800) >> 12) & 0xFFFFF; }
    static int lo12(uint32_t v) { return int32_t(v << 20) >> 20; }
    std::string data_symbol(int offset) { return format("difftest_data+%d", DATA_HALF + offset); }

    difftest_item pattern() {
        int choice = int(r.below(options.float_ops ? 20 : 14));
        switch (choice) {
        case 0: return lines({li(xdest(), value())});
        case 13: return overwritten_constant();
        case 1: {  // lui + addi on one register
            int reg = xdest();
            uint32_t v = value();
            return lines({format("lui x%d, 0x%x", reg, hi20(v)), format("addi x%d, x%d, %d", reg, reg, lo12(v))});
        }
        case 2: {  // lui + add that uses it
            int reg = xdest(), other = r.chance(15) ? reg : xsrc();
            std::string add = r.chance(50) ? format("add x%d, x%d, x%d", xdest(), other, reg)
                                           : format("add x%d, x%d, x%d", xdest(), reg, other);
            return lines({format("lui x%d, 0x%x", reg, upper()), add});
        }
        case 3: {  // lui + load based on it, at an absolute address
            static const char *const KINDS[] = {"lw", "lw", "lh", "lbu"};
            static const int SIZES[] = {4, 4, 2, 1};
            int kind = int(r.below(4)), reg = xdest(), dest = r.chance(30) ? reg : xdest_or_zero();
            std::string symbol = data_symbol(data_offset(SIZES[kind]));
            return lines({format("lui x%d, %%hi(%s)", reg, symbol.c_str()),
                          format("%s x%d, %%lo(%s)(x%d)", KINDS[kind], dest, symbol.c_str(), reg)});
        }
        case 4: {  // lui + store based on it
            static const char *const KINDS[] = {"sw", "sw", "sh", "sb"};
            static const int SIZES[] = {4, 4, 2, 1};
            int kind = int(r.below(4)), reg = xdest(), src = r.chance(15) ? reg : xsrc();
            std::string symbol = data_symbol(data_offset(SIZES[kind]));
            return lines({format("lui x%d, %%hi(%s)", reg, symbol.c_str()),
                          format("%s x%d, %%lo(%s)(x%d)", KINDS[kind], src, symbol.c_str(), reg)});
        }
        case 5:  // a system-call number followed by something else
            if (reserved >> 17 & 1) return lines({word()});
            return lines({format("li x17, %d", r.range(0, 100)), word()});
        case 6: {  // operands known at translation time
            static const char *const KINDS[] = {"add", "sub", "sll", "srl", "sra", "slt", "sltu", "xor", "or", "and",
                                                "mul", "mulh", "mulhsu", "mulhu", "div", "divu", "rem", "remu"};
            int a = xdest(), b = xdest();
            uint32_t va = value(), vb = value();
            if (r.chance(25)) va = 0x80000000, vb = 0xFFFFFFFF;
            if (r.chance(25)) vb = 0;
            return lines({li(a, va), li(b, vb), format("%s x%d, x%d, x%d", r.pick(KINDS), xdest(), a, b)});
        }
        case 7: {  // a load or CSR read into x0, then x0 as a source
            std::string forget = r.chance(50) ? format("lw x0, %d(x%d)", data_offset(4), REG_DATA)
                                              : std::string("csrrs x0, fflags, x0");
            if (!options.float_ops && forget[0] == 'c') forget = format("lbu x0, %d(x%d)", data_offset(1), REG_DATA);
            switch (r.below(3)) {
            case 0: return lines({forget, format("addi x%d, x0, %d", xdest(), imm12())});
            case 1: return lines({forget, format("add x%d, x0, x%d", xdest(), xsrc())});
            default: {
                std::string skip = label();
                return lines({forget, format("bne x0, x%d, %s", xsrc(), skip.c_str()),
                              format("addi x%d, x0, %d", xdest(), imm12()), skip + ":"});
            }
            }
        }
        case 8: {  // auipc and a use of its value
            int reg = xdest();
            return lines({format("auipc x%d, 0x%x", reg, upper()), format("addi x%d, x%d, %d", xdest(), reg, imm12())});
        }
        case 9: {  // jal whose link is used
            int reg = xdest();
            std::string next = label();
            return lines({format("jal x%d, %s", reg, next.c_str()), next + ":",
                          format("addi x%d, x%d, %d", xdest(), reg, imm12())});
        }
        case 10: {  // an atomic on another word of the data area
            int reg = xdest();
            std::string address = format("addi x%d, x%d, %d", reg, REG_DATA, aligned_offset());
            return lines({address, amo(reg)});
        }
        case 11: {  // load-reserved and store-conditional on one word, nothing else in memory between
            int reg = xdest();
            difftest_item item = lines({format("addi x%d, x%d, %d", reg, REG_DATA, aligned_offset())});
            uint32_t saved = reserved;
            reserved |= 1u << reg;
            item.head.push_back(format("lr.w x%d, (x%d)", xdest_or_zero(), reg));
            for (int i = r.range(0, 2); i > 0; i--) item.head.push_back(r.chance(50) ? alu_imm() : alu_reg());
            reserved = saved;
            item.head.push_back(format("sc.w x%d, x%d, (x%d)", xdest_or_zero(), xsrc(), reg));
            return item;
        }
        case 12: {  // loads whose base is the result of the load before
            int pointer = xdest(), base = xdest();
            while (base == pointer) base = xdest();
            int slot = aligned_offset(), other = xdest_or_zero();
            while (other == base) other = xdest_or_zero();
            return lines({format("addi x%d, x%d, %d", pointer, REG_DATA, r.range(-1400, 1400)),
                          format("sw x%d, %d(x%d)", pointer, slot, REG_DATA),
                          format("lw x%d, %d(x%d)", base, slot, REG_DATA),
                          format("lw x%d, %d(x%d)", other, r.range(-64, 60), base),
                          format("lw x%d, %d(x%d)", base, r.range(-64, 60), base)});
        }
        case 14: {  // a float constant
            int reg = xdest();
            return lines({li(reg, float_bits()), format("fmv.w.x f%d, x%d", freg(), reg)});
        }
        case 15: {  // fcsr written from a register, then an operation in the dynamic mode
            int reg = xdest();
            difftest_item item = lines({li(reg, fcsr_value()), format("csrrw x%d, fcsr, x%d", xdest_or_zero(), reg)});
            item.head.push_back(format("fadd.s f%d, f%d, f%d", freg(), freg(), freg()));
            return item;
        }
        case 16: {  // flags set or cleared from a register
            int reg = xdest();
            const char *kind = r.chance(50) ? "csrrs" : "csrrc";
            const char *csr = r.chance(50) ? "fcsr" : "fflags";
            return lines({li(reg, r.below(32)), format("%s x%d, %s, x%d", kind, xdest_or_zero(), csr, reg)});
        }
        case 17: {  // round trip through an integer
            int f = freg(), x = xdest();
            return lines({format("fcvt.s.w f%d, x%d%s", f, xsrc(), rounding().c_str()),
                          format("fcvt.w.s x%d, f%d%s", x, f, rounding().c_str())});
        }
        case 18: return rounding_tie();
        default: return special_operands();
        }
    }

    // An operation on zeros, infinities, NaNs and other edge values, where
    // the invalid cases and the NaN rules show.
    difftest_item special_operands() {
        static const uint32_t EDGES[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000,
                                         0x7FA00000, 0x3F800000, 0xBF800000, 0x00000001, 0x7F7FFFFF};
        static const char *const KINDS[] = {"fmadd.s", "fmsub.s", "fnmsub.s", "fnmadd.s", "fadd.s", "fsub.s",
                                            "fmul.s",  "fdiv.s",  "fsqrt.s",  "fmin.s",   "fmax.s", "feq.s",
                                            "flt.s",   "fle.s",   "fcvt.w.s", "fcvt.wu.s"};
        int reg = xdest(), a = freg(), b = freg(), c = freg();
        std::vector<std::string> text;
        for (int f : {a, b, c}) {
            text.push_back(li(reg, r.pick(EDGES)));
            text.push_back(format("fmv.w.x f%d, x%d", f, reg));
        }
        int kind = int(r.below(16));
        if (kind < 4 && r.chance(40)) {  // an infinite times zero product, invalid whatever the addend
            static const uint32_t INFINITIES[] = {0x7F800000, 0xFF800000}, ZEROS[] = {0x00000000, 0x80000000};
            text[0] = li(reg, r.pick(INFINITIES));
            text[2] = li(reg, r.pick(ZEROS));
            if (r.chance(50)) std::swap(text[0], text[2]);
        }
        std::string mode = std::string(", ") + r.pick(ROUNDING_MODES);
        if (kind < 4) text.push_back(format("%s f%d, f%d, f%d, f%d%s", KINDS[kind], freg(), a, b, c, mode.c_str()));
        else if (kind < 8) text.push_back(format("%s f%d, f%d, f%d%s", KINDS[kind], freg(), a, b, mode.c_str()));
        else if (kind == 8) text.push_back(format("fsqrt.s f%d, f%d%s", freg(), a, mode.c_str()));
        else if (kind < 11) text.push_back(format("%s f%d, f%d, f%d", KINDS[kind], freg(), a, b));
        else if (kind < 14) text.push_back(format("%s x%d, f%d, f%d", KINDS[kind], xdest_or_zero(), a, b));
        else text.push_back(format("%s x%d, f%d%s", KINDS[kind], xdest_or_zero(), a, mode.c_str()));
        return lines(text);
    }

    // A register known at translation time, overwritten by a kind whose
    // result is not known there, then used in the same block.
    difftest_item overwritten_constant() {
        int reg = xdest();
        std::vector<std::string> text = {li(reg, value())};
        int kinds = options.float_ops ? 6 : 4;
        switch (r.below(uint32_t(kinds))) {
        case 0: text.push_back(format("lw x%d, %d(x%d)", reg, data_offset(4), REG_DATA)); break;
        case 1: text.push_back(format("lbu x%d, %d(x%d)", reg, data_offset(1), REG_DATA)); break;
        case 2: {
            int address = xdest();
            while (address == reg) address = xdest();
            text.push_back(format("addi x%d, x%d, %d", address, REG_DATA, aligned_offset()));
            if (r.chance(50)) text.push_back(format("lr.w x%d, (x%d)", reg, address));
            else text.push_back(format("%s x%d, x%d, (x%d)", r.pick(AMOS), reg, xsrc(), address));
            break;
        }
        case 3: text.push_back(format("sltu x%d, x%d, x%d", reg, xsrc(), xsrc())); break;
        case 4: text.push_back(format("csrrs x%d, fcsr, x0", reg)); break;
        default: {
            static const char *const KINDS[] = {"fmv.x.w", "fclass.s", "fcvt.w.s", "fcvt.wu.s"};
            text.push_back(format("%s x%d, f%d", r.pick(KINDS), reg, freg()));
            break;
        }
        }
        if (r.chance(30)) {
            std::string skip = label();
            text.push_back(format("beq x%d, x%d, %s", reg, r.chance(50) ? 0 : reg, skip.c_str()));
            text.push_back(format("addi x%d, x%d, 1", xdest(), xsrc()));
            text.push_back(skip + ":");
        } else {
            text.push_back(format("addi x%d, x%d, %d", xdest(), reg, imm12()));
        }
        return lines(text);
    }

    // An operation whose exact result lies halfway between two neighbours,
    // where the rounding modes part ways, or just below the smallest normal
    // number, where underflow depends on the rounding.
    difftest_item rounding_tie() {
        int reg = xdest(), a = freg(), b = freg(), d = freg();
        uint32_t sign = uint32_t(r.below(2)) << 31;
        std::string mode = std::string(", ") + r.pick(ROUNDING_MODES);
        std::vector<std::string> text;
        auto load = [&](int f, uint32_t bits) {
            text.push_back(li(reg, bits));
            text.push_back(format("fmv.w.x f%d, x%d", f, reg));
        };
        switch (r.below(5)) {
        case 0: {  // x plus or minus half an ulp of x
            uint32_t exponent = uint32_t(r.range(30, 220));
            load(a, sign | exponent << 23 | (r.chance(50) ? 0 : 1u << r.below(23)));
            load(b, uint32_t(r.below(2)) << 31 | (exponent - 24) << 23);
            text.push_back(format("%s f%d, f%d, f%d%s", r.chance(50) ? "fadd.s" : "fsub.s", d, a, b, mode.c_str()));
            break;
        }
        case 1:  // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24, scaled
            load(a, sign | uint32_t(r.range(80, 170)) << 23 | 1u << 11);
            text.push_back(format("fmul.s f%d, f%d, f%d%s", d, a, a, mode.c_str()));
            break;
        case 2: {  // an integer and a half, to an integer
            int e = r.range(0, 22);
            uint32_t above_half = 0x7FFFFFu & ~((1u << (23 - e)) - 1);
            load(a, sign | uint32_t(127 + e) << 23 | (uint32_t(r.next()) & above_half) | 1u << (22 - e));
            text.push_back(format("%s x%d, f%d%s", r.chance(50) ? "fcvt.w.s" : "fcvt.wu.s", xdest(), a, mode.c_str()));
            break;
        }
        case 3: {  // (1 + k 2^-23)(1 - k 2^-23) 2^-126: below the smallest normal by k^2 2^-172
            uint32_t k = uint32_t(r.range(1, 3));
            load(a, sign | (0x00800000 + k));
            load(b, 0x3F800000 - 2 * k);
            text.push_back(format("fmul.s f%d, f%d, f%d%s", d, a, b, mode.c_str()));
            break;
        }
        default: {  // an integer of 25 to 32 bits halfway between two binary32 values
            int k = r.range(24, 31);
            uint32_t spacing = 1u << (k - 23);
            uint32_t v = (uint32_t(r.next()) & ~(spacing - 1) & ((1u << k) - 1)) | 1u << k | spacing / 2;
            text.push_back(li(reg, r.chance(30) ? 0u - v : v));
            text.push_back(format("%s f%d, x%d%s", r.chance(50) ? "fcvt.s.w" : "fcvt.s.wu", d, reg, mode.c_str()));
            break;
        }
        }
        return lines(text);
    }

    // A run of like instructions, each its own removable item.
    difftest_item run() {
        difftest_item group;
        group.unwrappable = true;
        int count = r.range(2, 18);
        int kind = int(r.below(5));
        int offset = data_offset(4) & ~3;
        int chain = xdest();
        for (int i = 0; i < count; i++) {
            std::string text;
            switch (kind) {
            case 0:  // sw, often to consecutive words
                if (r.chance(70) && offset + 4 < DATA_HALF) offset += 4;
                else offset = data_offset(4);
                text = format("sw x%d, %d(x%d)", xsrc(), offset, REG_DATA);
                break;
            case 1:
                if (r.chance(70) && offset + 4 < DATA_HALF) offset += 4;
                else offset = data_offset(4);
                text = format("lw x%d, %d(x%d)", xdest_or_zero(), offset, REG_DATA);
                break;
            case 2:  // addi, often on one register
            case 3: {  // or any mix of the three shift-immediates
                static const char *const SHIFTS[] = {"slli", "srli", "srai"};
                int src = r.chance(60) ? chain : xsrc();
                if (!r.chance(60)) chain = xdest();
                text = kind == 2 ? format("addi x%d, x%d, %d", chain, src, imm12())
                                 : format("%s x%d, x%d, %d", r.pick(SHIFTS), chain, src, shamt());
                break;
            }
            default: text = format("lui x%d, 0x%x", xdest(), upper()); break;
            }
            group.children.push_back(lines({text}));
        }
        budget -= count / 2;
        return group;
    }

    // --- control flow ---

    difftest_item group_of(int max_items) {
        difftest_item group;
        group.unwrappable = true;
        group.children = block(max_items);
        return group;
    }
    std::vector<difftest_item> block(int max_items) {
        std::vector<difftest_item> items;
        nesting++;
        for (int n = r.range(1, max_items); n > 0 && budget > 0; n--) items.push_back(any());
        nesting--;
        return items;
    }
    difftest_item fixed(std::vector<std::string> text) {
        difftest_item item = lines(std::move(text));
        item.removable = false;
        return item;
    }

    // A forward branch over a few items.
    difftest_item if_then() {
        std::string end = label();
        difftest_item item;
        if (r.chance(25)) {  // operands known at translation time: the branch folds
            int a = xdest(), b = xdest();
            item.head = {li(a, value()), li(b, r.chance(50) ? value() : 0), branch(end, a, b)};
        } else if (r.chance(20)) {  // a step and a test against zero, as at the end of a counted loop
            int a = xdest();
            item.head = {format("addi x%d, x%d, %d", a, xsrc(), imm12()), format("bnez x%d, %s", a, end.c_str())};
        } else {
            item.head = {branch(end)};
        }
        item.children = block(5);
        item.tail = {end + ":"};
        item.unwrappable = true;
        return item;
    }
    difftest_item if_else() {
        std::string other = label(), end = label();
        difftest_item item;
        item.head = {branch(other)};
        item.children.push_back(group_of(4));
        item.children.push_back(fixed({"j " + end, other + ":"}));
        item.children.push_back(group_of(4));
        item.tail = {end + ":"};
        return item;
    }
    // A counted loop; the counter is reserved inside. A walking loop also
    // advances x28 once per iteration through the data area.
    difftest_item loop() {
        int counter = LOOP_REGS[loop_depth];
        int count = loop_depth == 0 ? r.range(1, 8) : r.range(1, 4);
        // A few long loops run for several slices of the step loop.
        bool long_running = loop_depth == 0 && r.chance(8);
        if (long_running) count = r.range(300, 2500);
        std::string top = label(), end = label();
        bool walk = loop_depth == 0 && !long_running && r.chance(40);
        difftest_item item;
        int step = r.pick(WALK_STEPS);
        if (walk) item.head.push_back(format("addi x%d, x%d, %d", REG_WALK, REG_DATA, r.range(-1400, 1300) & ~3));
        int variant = int(r.below(6));
        item.head.push_back(li(counter, variant == 2 ? uint32_t(-count) : uint32_t(count)));
        item.head.push_back(top + ":");
        if (variant == 4) item.head.push_back(format("beqz x%d, %s", counter, end.c_str()));

        uint32_t saved = reserved;
        reserved |= 1u << counter;
        loop_depth++;
        loop_ends.push_back(end);
        item.children = block(loop_depth == 1 ? 7 : 4);
        if (walk) {
            size_t at = r.below(uint32_t(item.children.size() + 1));
            item.children.insert(item.children.begin() + long(at), walk_step(step));
        }
        loop_ends.pop_back();
        loop_depth--;
        reserved = saved;

        switch (variant) {
        case 0: item.tail = {format("addi x%d, x%d, -1", counter, counter), format("bnez x%d, %s", counter, top.c_str())}; break;
        case 1: item.tail = {format("addi x%d, x%d, -1", counter, counter), format("bgtz x%d, %s", counter, top.c_str())}; break;
        case 2: item.tail = {format("addi x%d, x%d, 1", counter, counter), format("bltz x%d, %s", counter, top.c_str())}; break;
        case 3:
            item.tail = {format("addi x%d, x%d, -1", counter, counter), format("beqz x%d, %s", counter, end.c_str()),
                         "j " + top};
            break;
        case 4: item.tail = {format("addi x%d, x%d, -1", counter, counter), "j " + top}; break;
        default:
            item.tail = {format("addi x%d, x%d, -1", counter, counter), format("bltu x0, x%d, %s", counter, top.c_str())};
            break;
        }
        item.tail.push_back(end + ":");
        return item;
    }
    // One access through x28 followed by its advance (at most 16 bytes away
    // from where x28 points, which moves at most 8 x 8 bytes in a loop).
    difftest_item walk_step(int step) {
        int offset = r.range(-4, 4) * 4;
        std::string access;
        switch (r.below(4)) {
        case 0:
        case 1: access = format("lw x%d, %d(x%d)", xdest_or_zero(), offset, REG_WALK); break;
        case 2: access = format("sw x%d, %d(x%d)", xsrc(), offset, REG_WALK); break;
        default:
            access = options.float_ops ? format("flw f%d, %d(x%d)", freg(), offset, REG_WALK)
                                       : format("lbu x%d, %d(x%d)", xdest(), offset, REG_WALK);
            break;
        }
        return lines({access, format("addi x%d, x%d, %d", REG_WALK, REG_WALK, step)});
    }
    difftest_item loop_break() {
        std::string target = loop_ends[r.below(uint32_t(loop_ends.size()))];
        return lines({branch(target)});
    }
    difftest_item call() {
        int function = int(r.below(uint32_t(function_links.size())));
        int link = function_links[size_t(function)];
        std::string name = format("difftest_fn%d", function);
        switch (r.below(5)) {
        case 0:
        case 1: return lines({format("jal x%d, %s", link, name.c_str())});
        case 2: {
            std::string here = label();
            int reg = r.chance(30) ? link : xdest();
            return lines({here + ":", format("auipc x%d, %%pcrel_hi(%s)", reg, name.c_str()),
                          format("jalr x%d, %%pcrel_lo(%s)(x%d)", link, here.c_str(), reg)});
        }
        case 3: {  // an odd target: jalr clears bit 0
            int reg = r.chance(30) ? link : xdest();
            return lines({format("la x%d, %s+1", reg, name.c_str()), format("jalr x%d, 0(x%d)", link, reg)});
        }
        default: {
            int reg = r.chance(30) ? link : xdest();
            return lines({format("la x%d, %s-8", reg, name.c_str()), format("jalr x%d, 8(x%d)", link, reg)});
        }
        }
    }
    // An indirect jump to one of four cases picked by a register (the loop
    // counter inside loops, so that the jump meets several targets). Cases
    // 64 bytes apart share a slot of the jump's target cache.
    difftest_item jump_table() {
        int index = loop_depth > 0 ? LOOP_REGS[loop_depth - 1] : xsrc();
        int offset = xdest(), base = xdest();
        while (base == offset) base = xdest();
        bool spread = r.chance(50);
        std::string table = label(), end = label();
        difftest_item item = lines({format("andi x%d, x%d, 3", offset, index),
                                    format("slli x%d, x%d, %d", offset, offset, spread ? 6 : 3),
                                    format("la x%d, %s", base, table.c_str()),
                                    format("add x%d, x%d, x%d", base, base, offset),
                                    format("jalr x%d, 0(x%d)", r.chance(70) ? 0 : xdest(), base)});
        if (spread) item.head.push_back(".balign 64");
        item.head.push_back(table + ":");
        for (int i = 0; i < 4; i++) {
            item.head.push_back(word());
            item.head.push_back("j " + end);
            if (spread) item.head.push_back(".balign 64");
        }
        item.head.push_back(end + ":");
        return item;
    }
    // Two pieces run in the opposite order of their addresses.
    difftest_item backward() {
        std::string first = label(), second = label(), end = label();
        difftest_item item;
        item.head = {"j " + second, first + ":"};
        item.children.push_back(group_of(3));
        item.children.push_back(fixed({"j " + end, second + ":"}));
        item.children.push_back(group_of(3));
        item.tail = {"j " + first, end + ":"};
        return item;
    }
    // Code rewritten while it runs: a slot called once, overwritten with the
    // word of another instruction, made visible by fence.i, called again.
    difftest_item patch() {
        int link = xdest(), address = xdest(), word_reg = xdest();
        while (word_reg == address) word_reg = xdest();
        std::string slot = label(), replacement = label(), after = label();
        uint32_t saved = reserved;
        reserved |= 1u << link;
        std::string before = word(), later = word();
        reserved = saved;
        return lines({"j " + after, slot + ":", before, format("jalr x0, 0(x%d)", link), replacement + ":", later,
                      after + ":", format("jal x%d, %s", link, slot.c_str()),
                      format("la x%d, %s", address, replacement.c_str()),
                      format("lw x%d, 0(x%d)", word_reg, address), format("la x%d, %s", address, slot.c_str()),
                      format("sw x%d, 0(x%d)", word_reg, address), "fence.i",
                      format("jal x%d, %s", link, slot.c_str())});
    }
    // More tiny blocks than the block map holds before it is cleared: jumps
    // and branches to the next instruction, some after an addi.
    difftest_item block_flood() {
        floods++;
        difftest_item item;
        for (int n = r.range(850, 1100); n > 0; n--) {
            std::string next = label();
            switch (r.below(3)) {
            case 0: item.head.push_back("j " + next); break;
            case 1: item.head.push_back(branch(next)); break;
            default:
                item.head.push_back(format("addi x%d, x%d, %d", xdest(), xsrc(), imm12()));
                item.head.push_back("j " + next);
                break;
            }
            item.head.push_back(next + ":");
        }
        return item;
    }
    // Code placed to cross a 4 KiB page edge a few words in.
    difftest_item page_edge() {
        page_edges++;
        std::string start = label();
        difftest_item item;
        item.head = {"j " + start, format(".balign %d, 0", PAGE), format(".skip %d, 0", PAGE - 4 * r.range(1, 6)),
                     start + ":"};
        item.children.push_back(r.chance(60) ? run() : group_of(6));
        item.unwrappable = true;
        return item;
    }

    // Any item for the current place.
    difftest_item any() {
        budget--;
        for (;;) {
            int pick = r.range(0, 99);
            if (pick < 45) return lines({word()});
            if (pick < 65) return pattern();
            if (pick < 72) return run();
            if (pick < 78) return if_then();
            if (pick < 81) return if_else();
            if (pick < 86) {
                if (loop_depth < MAX_LOOP_DEPTH && !in_function) return loop();
            } else if (pick < 89) {
                if (!loop_ends.empty()) return loop_break();
            } else if (pick < 93) {
                if (!function_links.empty() && !in_function) return call();
            } else if (pick < 94) {
                return jump_table();
            } else if (pick < 95) {
                return patch();
            } else if (pick < 97) {
                return backward();
            } else if (pick < 99) {
                if (nesting == 0 && !in_function && page_edges < MAX_PAGE_EDGES) return page_edge();
            } else if (nesting == 0 && !in_function && floods == 0) {
                return block_flood();
            }
        }
    }
};

}  // namespace

difftest_program difftest_generate(uint64_t seed, const difftest_options &options) {
    generator g;
    g.r.state = seed;
    g.options = options;
    difftest_program program;
    program.seed = seed;

    for (int i = 0; i < DIFFTEST_DATA_WORDS; i++)
        program.data.push_back(g.r.chance(30) ? g.float_bits() : g.r.chance(50) ? g.value() : uint32_t(g.r.next()));

    int functions = g.r.range(0, 3);
    for (int i = 0; i < functions; i++) g.function_links.push_back(g.r.pick(LINK_REGS));

    g.budget = options.size;
    while (g.budget > 0) program.body.push_back(g.any());

    g.in_function = true;
    for (int i = 0; i < functions; i++) {
        int link = g.function_links[size_t(i)];
        g.reserved = STRUCTURE_REGS | 1u << link;
        g.budget = options.size / 8 + 1;
        difftest_item function;
        function.removable = false;
        function.head = {format("difftest_fn%d:", i)};
        function.children = g.block(10);
        function.tail = {format("jalr x0, 0(x%d)", link)};
        program.functions.push_back(function);
    }

    // Set-up: the data pointer, then float registers and fcsr through x6,
    // then every integer register (x6 included). The stack pointer differs
    // between the emulators, so its initial value is never left to them.
    g.reserved = STRUCTURE_REGS;
    program.setup.push_back(
        g.fixed({format("la x%d, difftest_data+%d", REG_DATA, DATA_HALF)}));
    if (options.float_ops) {
        for (int f = 0; f < 32; f++)
            program.setup.push_back(g.lines({g.li(6, g.float_bits()), format("fmv.w.x f%d, x6", f)}));
        program.setup.push_back(g.lines({g.li(6, g.fcsr_value()), "csrrw x0, fcsr, x6"}));
    }
    for (int x = 1; x < REG_DATA; x++) {
        difftest_item init = g.lines({g.li(x, g.value())});
        init.removable = x != SP;
        program.setup.push_back(init);
    }
    return program;
}

namespace {

void render_items(const std::vector<difftest_item> &items, std::string *out);

void render_line(const std::string &line, std::string *out) {
    bool is_label = !line.empty() && line.back() == ':';
    out->append(is_label ? "" : "    ").append(line).push_back('\n');
}

void render_item(const difftest_item &item, std::string *out) {
    for (const std::string &line : item.head) render_line(line, out);
    render_items(item.children, out);
    for (const std::string &line : item.tail) render_line(line, out);
}

void render_items(const std::vector<difftest_item> &items, std::string *out) {
    for (const difftest_item &item : items) render_item(item, out);
}

size_t count_lines(const std::vector<difftest_item> &items) {
    size_t n = 0;
    for (const difftest_item &item : items) n += item.head.size() + count_lines(item.children) + item.tail.size();
    return n;
}

}  // namespace

std::string difftest_render(const difftest_program &program) {
    std::string out = format("# generated program, seed %llu\n", (unsigned long long)program.seed);
    out += "    .option norvc\n"
           "    .section .text.program, \"ax\"\n"
           "    .globl _start\n"
           "_start:\n";
    render_items(program.setup, &out);
    out += "# body\n";
    render_items(program.body, &out);
    out += "    j difftest_dump\n";
    render_items(program.functions, &out);
    out += "    .section .data.area, \"aw\"\n"
           "    .globl difftest_data\n"
           "difftest_data:\n";
    for (size_t i = 0; i < program.data.size(); i += 8) {
        out += "    .word ";
        for (size_t j = i; j < i + 8 && j < program.data.size(); j++)
            out += format(j == i ? "0x%08x" : ", 0x%08x", program.data[j]);
        out += "\n";
    }
    return out;
}

size_t difftest_line_count(const difftest_program &program) {
    return count_lines(program.setup) + count_lines(program.body) + count_lines(program.functions);
}

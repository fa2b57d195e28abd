// The short patterns: each a named builder, listed in one table with
// whether it needs F.
#include "gen_generator.h"

namespace difftest_gen {

namespace {

// lui and addi halves of a 32-bit value.
uint32_t hi20(uint32_t v) { return ((v + 0x800) >> 12) & 0xFFFFF; }
int lo12(uint32_t v) { return int32_t(v << 20) >> 20; }

// A constant in a register.
difftest_item constant(generator &g) {
    return lines({li(g.xdest(), g.value())});
}

// lui + addi on one register.
difftest_item lui_addi(generator &g) {
    int reg = g.xdest();
    uint32_t v = g.value();
    return lines({format("lui x%d, 0x%x", reg, hi20(v)), format("addi x%d, x%d, %d", reg, reg, lo12(v))});
}

// lui + add that uses it.
difftest_item lui_add(generator &g) {
    int reg = g.xdest(), other = g.r.chance(15) ? reg : g.xsrc();
    std::string add = g.r.chance(50) ? format("add x%d, x%d, x%d", g.xdest(), other, reg)
                                     : format("add x%d, x%d, x%d", g.xdest(), reg, other);
    return lines({format("lui x%d, 0x%x", reg, g.upper()), add});
}

// lui + load based on it, at an absolute address.
difftest_item lui_load(generator &g) {
    static const char *const KINDS[] = {"lw", "lw", "lh", "lbu"};
    static const int SIZES[] = {4, 4, 2, 1};
    int kind = int(g.r.below(4)), reg = g.xdest(), dest = g.r.chance(30) ? reg : g.xdest_or_zero();
    std::string symbol = data_symbol(g.data_offset(SIZES[kind]));
    return lines({format("lui x%d, %%hi(%s)", reg, symbol.c_str()),
                  format("%s x%d, %%lo(%s)(x%d)", KINDS[kind], dest, symbol.c_str(), reg)});
}

// lui + store based on it.
difftest_item lui_store(generator &g) {
    static const char *const KINDS[] = {"sw", "sw", "sh", "sb"};
    static const int SIZES[] = {4, 4, 2, 1};
    int kind = int(g.r.below(4)), reg = g.xdest(), src = g.r.chance(15) ? reg : g.xsrc();
    std::string symbol = data_symbol(g.data_offset(SIZES[kind]));
    return lines({format("lui x%d, %%hi(%s)", reg, symbol.c_str()),
                  format("%s x%d, %%lo(%s)(x%d)", KINDS[kind], src, symbol.c_str(), reg)});
}

// A system-call number followed by something else.
difftest_item syscall_number(generator &g) {
    if (g.reserved >> 17 & 1) return lines({g.word()});
    return lines({format("li x17, %d", g.r.range(0, 100)), g.word()});
}

// Operands known at translation time.
difftest_item known_operands(generator &g) {
    static const char *const KINDS[] = {"add", "sub", "sll", "srl", "sra", "slt", "sltu", "xor", "or", "and",
                                        "mul", "mulh", "mulhsu", "mulhu", "div", "divu", "rem", "remu"};
    int a = g.xdest(), b = g.xdest();
    uint32_t va = g.value(), vb = g.value();
    if (g.r.chance(25)) va = 0x80000000, vb = 0xFFFFFFFF;
    if (g.r.chance(25)) vb = 0;
    return lines({li(a, va), li(b, vb), format("%s x%d, x%d, x%d", g.r.pick(KINDS), g.xdest(), a, b)});
}

// A load or CSR read into x0, then x0 as a source.
difftest_item x0_destination(generator &g) {
    std::string forget = g.r.chance(50) ? format("lw x0, %d(x%d)", g.data_offset(4), REG_DATA)
                                        : std::string("csrrs x0, fflags, x0");
    if (!g.options.float_ops && forget[0] == 'c') forget = format("lbu x0, %d(x%d)", g.data_offset(1), REG_DATA);
    switch (g.r.below(3)) {
    case 0: return lines({forget, format("addi x%d, x0, %d", g.xdest(), g.imm12())});
    case 1: return lines({forget, format("add x%d, x0, x%d", g.xdest(), g.xsrc())});
    default: {
        std::string skip = g.label();
        return lines({forget, format("bne x0, x%d, %s", g.xsrc(), skip.c_str()),
                      format("addi x%d, x0, %d", g.xdest(), g.imm12()), skip + ":"});
    }
    }
}

// auipc and a use of its value.
difftest_item auipc_use(generator &g) {
    int reg = g.xdest();
    return lines({format("auipc x%d, 0x%x", reg, g.upper()), format("addi x%d, x%d, %d", g.xdest(), reg, g.imm12())});
}

// jal whose link is used.
difftest_item jal_link_use(generator &g) {
    int reg = g.xdest();
    std::string next = g.label();
    return lines({format("jal x%d, %s", reg, next.c_str()), next + ":",
                  format("addi x%d, x%d, %d", g.xdest(), reg, g.imm12())});
}

// An atomic on another word of the data area.
difftest_item atomic_elsewhere(generator &g) {
    int reg = g.xdest();
    std::string address = format("addi x%d, x%d, %d", reg, REG_DATA, g.aligned_offset());
    return lines({address, g.amo(reg)});
}

// lr.w and sc.w on one word, nothing else in memory between.
difftest_item reserved_pair(generator &g) {
    int reg = g.xdest();
    difftest_item item = lines({format("addi x%d, x%d, %d", reg, REG_DATA, g.aligned_offset())});
    uint32_t saved = g.reserved;
    g.reserved |= 1u << reg;
    item.head.push_back(format("lr.w x%d, (x%d)", g.xdest_or_zero(), reg));
    for (int i = g.r.range(0, 2); i > 0; i--) item.head.push_back(g.r.chance(50) ? g.alu_imm() : g.alu_reg());
    g.reserved = saved;
    item.head.push_back(format("sc.w x%d, x%d, (x%d)", g.xdest_or_zero(), g.xsrc(), reg));
    return item;
}

// Loads whose base is the result of the load before.
difftest_item pointer_chase(generator &g) {
    int pointer = g.xdest(), base = g.xdest();
    while (base == pointer) base = g.xdest();
    int slot = g.aligned_offset(), other = g.xdest_or_zero();
    while (other == base) other = g.xdest_or_zero();
    return lines({format("addi x%d, x%d, %d", pointer, REG_DATA, g.r.range(-1400, 1400)),
                  format("sw x%d, %d(x%d)", pointer, slot, REG_DATA),
                  format("lw x%d, %d(x%d)", base, slot, REG_DATA),
                  format("lw x%d, %d(x%d)", other, g.r.range(-64, 60), base),
                  format("lw x%d, %d(x%d)", base, g.r.range(-64, 60), base)});
}

// Kinds whose result is not known at translation time, each writing reg;
// the F rows last, so that a draw among the integer ones is the same with
// and without F instructions.
struct overwrite_row {
    bool needs_float;
    void (*write)(generator &g, int reg, std::vector<std::string> &text);
};

const overwrite_row OVERWRITES[] = {
    {false, [](generator &g, int reg, std::vector<std::string> &text) {
         text.push_back(format("lw x%d, %d(x%d)", reg, g.data_offset(4), REG_DATA));
     }},
    {false, [](generator &g, int reg, std::vector<std::string> &text) {
         text.push_back(format("lbu x%d, %d(x%d)", reg, g.data_offset(1), REG_DATA));
     }},
    {false, [](generator &g, int reg, std::vector<std::string> &text) {
         int address = g.xdest();
         while (address == reg) address = g.xdest();
         text.push_back(format("addi x%d, x%d, %d", address, REG_DATA, g.aligned_offset()));
         if (g.r.chance(50)) text.push_back(format("lr.w x%d, (x%d)", reg, address));
         else text.push_back(format("%s x%d, x%d, (x%d)", g.r.pick(AMOS), reg, g.xsrc(), address));
     }},
    {false, [](generator &g, int reg, std::vector<std::string> &text) {
         text.push_back(format("sltu x%d, x%d, x%d", reg, g.xsrc(), g.xsrc()));
     }},
    {true, [](generator &, int reg, std::vector<std::string> &text) {
         text.push_back(format("csrrs x%d, fcsr, x0", reg));
     }},
    {true, [](generator &g, int reg, std::vector<std::string> &text) {
         static const char *const KINDS[] = {"fmv.x.w", "fclass.s", "fcvt.w.s", "fcvt.wu.s"};
         text.push_back(format("%s x%d, f%d", g.r.pick(KINDS), reg, g.freg()));
     }},
};

// A register known at translation time, overwritten by a kind whose
// result is not known there, then used in the same block.
difftest_item overwritten_constant(generator &g) {
    int reg = g.xdest();
    std::vector<std::string> text = {li(reg, g.value())};
    uint32_t allowed = 0;
    for (const overwrite_row &row : OVERWRITES) allowed += g.options.float_ops || !row.needs_float;
    OVERWRITES[g.r.below(allowed)].write(g, reg, text);
    if (g.r.chance(30)) {
        std::string skip = g.label();
        text.push_back(format("beq x%d, x%d, %s", reg, g.r.chance(50) ? 0 : reg, skip.c_str()));
        text.push_back(format("addi x%d, x%d, 1", g.xdest(), g.xsrc()));
        text.push_back(skip + ":");
    } else {
        text.push_back(format("addi x%d, x%d, %d", g.xdest(), reg, g.imm12()));
    }
    return lines(text);
}

const pattern_row PATTERNS[] = {
    {"constant", false, constant},
    {"lui_addi", false, lui_addi},
    {"lui_add", false, lui_add},
    {"lui_load", false, lui_load},
    {"lui_store", false, lui_store},
    {"syscall_number", false, syscall_number},
    {"known_operands", false, known_operands},
    {"x0_destination", false, x0_destination},
    {"auipc_use", false, auipc_use},
    {"jal_link_use", false, jal_link_use},
    {"atomic_elsewhere", false, atomic_elsewhere},
    {"reserved_pair", false, reserved_pair},
    {"pointer_chase", false, pointer_chase},
    {"overwritten_constant", false, overwritten_constant},
    {"float_constant", true, float_constant},
    {"dynamic_rounding", true, dynamic_rounding},
    {"flags_from_register", true, flags_from_register},
    {"integer_round_trip", true, integer_round_trip},
    {"rounding_tie", true, rounding_tie},
    {"special_operands", true, special_operands},
};

}  // namespace

std::span<const pattern_row> patterns() { return PATTERNS; }

difftest_item generator::pattern() {
    const pattern_row *allowed[std::size(PATTERNS)];
    size_t count = 0;
    for (const pattern_row &row : PATTERNS)
        if (options.float_ops || !row.needs_float) allowed[count++] = &row;
    return allowed[r.below(uint32_t(count))]->build(*this);
}

// A run of like instructions, each its own removable item.
difftest_item generator::run() {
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

}  // namespace difftest_gen

// The patterns that need F: float constants, fcsr and flag accesses, and
// the operands where rounding and the invalid cases show.
#include "gen_generator.h"

namespace difftest_gen {

// A float constant.
difftest_item float_constant(generator &g) {
    int reg = g.xdest();
    return lines({li(reg, g.float_bits()), format("fmv.w.x f%d, x%d", g.freg(), reg)});
}

// fcsr written from a register, then an operation in the dynamic mode.
difftest_item dynamic_rounding(generator &g) {
    int reg = g.xdest();
    difftest_item item = lines({li(reg, g.fcsr_value()), format("csrrw x%d, fcsr, x%d", g.xdest_or_zero(), reg)});
    item.head.push_back(format("fadd.s f%d, f%d, f%d", g.freg(), g.freg(), g.freg()));
    return item;
}

// Flags set or cleared from a register.
difftest_item flags_from_register(generator &g) {
    int reg = g.xdest();
    const char *kind = g.r.chance(50) ? "csrrs" : "csrrc";
    const char *csr = g.r.chance(50) ? "fcsr" : "fflags";
    return lines({li(reg, g.r.below(32)), format("%s x%d, %s, x%d", kind, g.xdest_or_zero(), csr, reg)});
}

// Round trip through an integer.
difftest_item integer_round_trip(generator &g) {
    int f = g.freg(), x = g.xdest();
    return lines({format("fcvt.s.w f%d, x%d%s", f, g.xsrc(), g.rounding().c_str()),
                  format("fcvt.w.s x%d, f%d%s", x, f, g.rounding().c_str())});
}

// An operation whose exact result lies halfway between two neighbours,
// where the rounding modes part ways, or just below the smallest normal
// number, where underflow depends on the rounding.
difftest_item rounding_tie(generator &g) {
    int reg = g.xdest(), a = g.freg(), b = g.freg(), d = g.freg();
    uint32_t sign = uint32_t(g.r.below(2)) << 31;
    std::string mode = std::string(", ") + g.r.pick(ROUNDING_MODES);
    std::vector<std::string> text;
    auto load = [&](int f, uint32_t bits) {
        text.push_back(li(reg, bits));
        text.push_back(format("fmv.w.x f%d, x%d", f, reg));
    };
    switch (g.r.below(5)) {
    case 0: {  // x plus or minus half an ulp of x
        uint32_t exponent = uint32_t(g.r.range(30, 220));
        load(a, sign | exponent << 23 | (g.r.chance(50) ? 0 : 1u << g.r.below(23)));
        load(b, uint32_t(g.r.below(2)) << 31 | (exponent - 24) << 23);
        text.push_back(format("%s f%d, f%d, f%d%s", g.r.chance(50) ? "fadd.s" : "fsub.s", d, a, b, mode.c_str()));
        break;
    }
    case 1:  // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24, scaled
        load(a, sign | uint32_t(g.r.range(80, 170)) << 23 | 1u << 11);
        text.push_back(format("fmul.s f%d, f%d, f%d%s", d, a, a, mode.c_str()));
        break;
    case 2: {  // an integer and a half, to an integer
        int e = g.r.range(0, 22);
        uint32_t above_half = 0x7FFFFFu & ~((1u << (23 - e)) - 1);
        load(a, sign | uint32_t(127 + e) << 23 | (uint32_t(g.r.next()) & above_half) | 1u << (22 - e));
        text.push_back(format("%s x%d, f%d%s", g.r.chance(50) ? "fcvt.w.s" : "fcvt.wu.s", g.xdest(), a, mode.c_str()));
        break;
    }
    case 3: {  // (1 + k 2^-23)(1 - k 2^-23) 2^-126: below the smallest normal by k^2 2^-172
        uint32_t k = uint32_t(g.r.range(1, 3));
        load(a, sign | (0x00800000 + k));
        load(b, 0x3F800000 - 2 * k);
        text.push_back(format("fmul.s f%d, f%d, f%d%s", d, a, b, mode.c_str()));
        break;
    }
    default: {  // an integer of 25 to 32 bits halfway between two binary32 values
        int k = g.r.range(24, 31);
        uint32_t spacing = 1u << (k - 23);
        uint32_t v = (uint32_t(g.r.next()) & ~(spacing - 1) & ((1u << k) - 1)) | 1u << k | spacing / 2;
        text.push_back(li(reg, g.r.chance(30) ? 0u - v : v));
        text.push_back(format("%s f%d, x%d%s", g.r.chance(50) ? "fcvt.s.w" : "fcvt.s.wu", d, reg, mode.c_str()));
        break;
    }
    }
    return lines(text);
}

// An operation on zeros, infinities, NaNs and other edge values, where
// the invalid cases and the NaN rules show.
difftest_item special_operands(generator &g) {
    static const uint32_t EDGES[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000,
                                     0x7FA00000, 0x3F800000, 0xBF800000, 0x00000001, 0x7F7FFFFF};
    static const char *const KINDS[] = {"fmadd.s", "fmsub.s", "fnmsub.s", "fnmadd.s", "fadd.s", "fsub.s",
                                        "fmul.s",  "fdiv.s",  "fsqrt.s",  "fmin.s",   "fmax.s", "feq.s",
                                        "flt.s",   "fle.s",   "fcvt.w.s", "fcvt.wu.s"};
    int reg = g.xdest(), a = g.freg(), b = g.freg(), c = g.freg();
    std::vector<std::string> text;
    for (int f : {a, b, c}) {
        text.push_back(li(reg, g.r.pick(EDGES)));
        text.push_back(format("fmv.w.x f%d, x%d", f, reg));
    }
    int kind = int(g.r.below(16));
    if (kind < 4 && g.r.chance(40)) {  // an infinite times zero product, invalid whatever the addend
        static const uint32_t INFINITIES[] = {0x7F800000, 0xFF800000}, ZEROS[] = {0x00000000, 0x80000000};
        text[0] = li(reg, g.r.pick(INFINITIES));
        text[2] = li(reg, g.r.pick(ZEROS));
        if (g.r.chance(50)) std::swap(text[0], text[2]);
    }
    std::string mode = std::string(", ") + g.r.pick(ROUNDING_MODES);
    if (kind < 4) text.push_back(format("%s f%d, f%d, f%d, f%d%s", KINDS[kind], g.freg(), a, b, c, mode.c_str()));
    else if (kind < 8) text.push_back(format("%s f%d, f%d, f%d%s", KINDS[kind], g.freg(), a, b, mode.c_str()));
    else if (kind == 8) text.push_back(format("fsqrt.s f%d, f%d%s", g.freg(), a, mode.c_str()));
    else if (kind < 11) text.push_back(format("%s f%d, f%d, f%d", KINDS[kind], g.freg(), a, b));
    else if (kind < 14) text.push_back(format("%s x%d, f%d, f%d", KINDS[kind], g.xdest_or_zero(), a, b));
    else text.push_back(format("%s x%d, f%d%s", KINDS[kind], g.xdest_or_zero(), a, mode.c_str()));
    return lines(text);
}

}  // namespace difftest_gen

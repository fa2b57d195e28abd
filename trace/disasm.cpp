/*
 * Writes one decoded instruction record as assembler text into a caller's buffer. The opcode
 * selects a table row with a mnemonic and a short operand string; disasm_record() walks that
 * string and put_operand() turns its letters into registers, immediates, addresses or CSR names.
 * All text goes through put(), which keeps the length and cuts at the buffer's end. The
 * instruction table is built at compile time, the CSR names on first use, and neither changes
 * afterwards.
 */
#include "disasm.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "riscv.h"

namespace {

// Operand strings are small formats: letters known to put_operand() stand for record fields, and
// other characters, such as the commas, print as they are. "d,s,i" gives rd, rs1 and the decimal
// immediate. Small letters pick integer registers and capitals floating-point ones where both
// exist. Kinds not assigned here keep a null mnemonic, which disasm_record() tests for.
constexpr std::array<disasm_row, INSN_KIND_COUNT> disasm_rows() {
    std::array<disasm_row, INSN_KIND_COUNT> t{};
    t[INSN_NOP] = {"nop", ""};
    t[INSN_LUI] = {"lui", "d,u"};
    t[INSN_AUIPC] = {"auipc", "d,u"};
    t[INSN_JAL] = {"jal", "d,b"};
    t[INSN_JALR] = {"jalr", "d,o"};
    t[INSN_BEQ] = {"beq", "s,t,b"};
    t[INSN_BNE] = {"bne", "s,t,b"};
    t[INSN_BLT] = {"blt", "s,t,b"};
    t[INSN_BGE] = {"bge", "s,t,b"};
    t[INSN_BLTU] = {"bltu", "s,t,b"};
    t[INSN_BGEU] = {"bgeu", "s,t,b"};
    t[INSN_LB] = {"lb", "d,o"};
    t[INSN_LH] = {"lh", "d,o"};
    t[INSN_LW] = {"lw", "d,o"};
    t[INSN_LBU] = {"lbu", "d,o"};
    t[INSN_LHU] = {"lhu", "d,o"};
    // Stores name the value register first and then the address, so rs2 comes before rs1.
    t[INSN_SB] = {"sb", "t,o"};
    t[INSN_SH] = {"sh", "t,o"};
    t[INSN_SW] = {"sw", "t,o"};
    t[INSN_ADDI] = {"addi", "d,s,i"};
    t[INSN_SLTI] = {"slti", "d,s,i"};
    t[INSN_SLTIU] = {"sltiu", "d,s,i"};
    t[INSN_XORI] = {"xori", "d,s,i"};
    t[INSN_ORI] = {"ori", "d,s,i"};
    t[INSN_ANDI] = {"andi", "d,s,i"};
    t[INSN_SLLI] = {"slli", "d,s,h"};
    t[INSN_SRLI] = {"srli", "d,s,h"};
    t[INSN_SRAI] = {"srai", "d,s,h"};
    t[INSN_ADD] = {"add", "d,s,t"};
    t[INSN_SUB] = {"sub", "d,s,t"};
    t[INSN_SLL] = {"sll", "d,s,t"};
    t[INSN_SLT] = {"slt", "d,s,t"};
    t[INSN_SLTU] = {"sltu", "d,s,t"};
    t[INSN_XOR] = {"xor", "d,s,t"};
    t[INSN_SRL] = {"srl", "d,s,t"};
    t[INSN_SRA] = {"sra", "d,s,t"};
    t[INSN_OR] = {"or", "d,s,t"};
    t[INSN_AND] = {"and", "d,s,t"};
    t[INSN_FENCE] = {"fence", ""};
    t[INSN_ECALL] = {"ecall", ""};
    t[INSN_EBREAK] = {"ebreak", ""};
    t[INSN_WFI] = {"wfi", ""};
    t[INSN_URET] = {"uret", ""};
    t[INSN_HRET] = {"hret", ""};
    t[INSN_MRET] = {"mret", ""};
    // The second register is taken from the immediate field, not from rs2.
    t[INSN_SFENCEVMA] = {"sfence.vma", "s,v"};
    t[INSN_FENCEI] = {"fence.i", ""};
    t[INSN_CSRRW] = {"csrrw", "d,c,s"};
    t[INSN_CSRRS] = {"csrrs", "d,c,s"};
    t[INSN_CSRRC] = {"csrrc", "d,c,s"};
    // Here rs1 holds a small number instead of a register, so z prints it as a plain decimal.
    t[INSN_CSRRWI] = {"csrrwi", "d,c,z"};
    t[INSN_CSRRSI] = {"csrrsi", "d,c,z"};
    t[INSN_CSRRCI] = {"csrrci", "d,c,z"};
    t[INSN_MUL] = {"mul", "d,s,t"};
    t[INSN_MULH] = {"mulh", "d,s,t"};
    t[INSN_MULHSU] = {"mulhsu", "d,s,t"};
    t[INSN_MULHU] = {"mulhu", "d,s,t"};
    t[INSN_DIV] = {"div", "d,s,t"};
    t[INSN_DIVU] = {"divu", "d,s,t"};
    t[INSN_REM] = {"rem", "d,s,t"};
    t[INSN_REMU] = {"remu", "d,s,t"};
    // These take an address without an offset, so a prints only the register in parentheses where
    // o would put the immediate before it.
    t[INSN_LRW] = {"lr.w", "d,a"};
    t[INSN_SCW] = {"sc.w", "d,t,a"};
    t[INSN_AMOSWAPW] = {"amoswap.w", "d,t,a"};
    t[INSN_AMOADDW] = {"amoadd.w", "d,t,a"};
    t[INSN_AMOXORW] = {"amoxor.w", "d,t,a"};
    t[INSN_AMOANDW] = {"amoand.w", "d,t,a"};
    t[INSN_AMOORW] = {"amoor.w", "d,t,a"};
    t[INSN_AMOMINW] = {"amomin.w", "d,t,a"};
    t[INSN_AMOMAXW] = {"amomax.w", "d,t,a"};
    t[INSN_AMOMINUW] = {"amominu.w", "d,t,a"};
    t[INSN_AMOMAXUW] = {"amomaxu.w", "d,t,a"};
    t[INSN_FLW] = {"flw", "D,o"};
    t[INSN_FSW] = {"fsw", "T,o"};
    // The third source register is held in the immediate field, which R reads. The m has no comma
    // before it because it prints its own, and prints nothing at all for the dynamic mode.
    t[INSN_FMADDS] = {"fmadd.s", "D,S,T,Rm"};
    t[INSN_FMSUBS] = {"fmsub.s", "D,S,T,Rm"};
    t[INSN_FNMSUBS] = {"fnmsub.s", "D,S,T,Rm"};
    t[INSN_FNMADDS] = {"fnmadd.s", "D,S,T,Rm"};
    t[INSN_FADDS] = {"fadd.s", "D,S,Tm"};
    t[INSN_FSUBS] = {"fsub.s", "D,S,Tm"};
    t[INSN_FMULS] = {"fmul.s", "D,S,Tm"};
    t[INSN_FDIVS] = {"fdiv.s", "D,S,Tm"};
    t[INSN_FSQRTS] = {"fsqrt.s", "D,Sm"};
    // Sign injection, minimum and maximum do not round, so their strings have no m.
    t[INSN_FSGNJS] = {"fsgnj.s", "D,S,T"};
    t[INSN_FSGNJNS] = {"fsgnjn.s", "D,S,T"};
    t[INSN_FSGNJXS] = {"fsgnjx.s", "D,S,T"};
    t[INSN_FMINS] = {"fmin.s", "D,S,T"};
    t[INSN_FMAXS] = {"fmax.s", "D,S,T"};
    // Conversions cross the register files: the result is an integer register and the source a
    // floating-point one; fcvt.s.w below is the reverse.
    t[INSN_FCVTWS] = {"fcvt.w.s", "d,Sm"};
    t[INSN_FCVTWUS] = {"fcvt.wu.s", "d,Sm"};
    t[INSN_FMVXW] = {"fmv.x.w", "d,S"};
    t[INSN_FEQS] = {"feq.s", "d,S,T"};
    t[INSN_FLTS] = {"flt.s", "d,S,T"};
    t[INSN_FLES] = {"fle.s", "d,S,T"};
    t[INSN_FCLASSS] = {"fclass.s", "d,S"};
    t[INSN_FCVTSW] = {"fcvt.s.w", "D,sm"};
    t[INSN_FCVTSWU] = {"fcvt.s.wu", "D,sm"};
    t[INSN_FMVWX] = {"fmv.w.x", "D,s"};
    return t;
}

// Runs at compile time, so a kind below INSN_RESERVED_98 without a row stops the build. Kinds from
// there on may lack one and are printed by their IR name.
constexpr bool every_decoded_kind_has_a_row(const std::array<disasm_row, INSN_KIND_COUNT> &t) {
    for (size_t op = 0; op < INSN_RESERVED_98; op++)
        if (!t[op].mnemonic || !t[op].operands) return false;
    return true;
}

constexpr std::array<disasm_row, INSN_KIND_COUNT> rows = disasm_rows();
static_assert(every_decoded_kind_has_a_row(rows), "every kind the decoder makes has a row");

// Modes 5 and 6 are reserved; the assembler has no name for them.
constexpr const char *ROUNDING_MODE_NAMES[8] = {"rne", "rtz", "rdn", "rup", "rmm", "5", "6", "dyn"};
constexpr uint8_t RM_DYNAMIC = 7;
// CSR numbers have 12 bits; the mask also sizes the name table at 4096 entries, so a masked number
// is a valid index.
constexpr uint32_t CSR_NUMBER_MASK = 0xFFF;

struct csr_name {
    uint32_t number;
    const char *name;
};

// The CSRs the GNU tools name: standard, floating-point, vector, hypervisor,
// interrupt, state-enable, debug and trigger registers.
constexpr csr_name CSR_NAMES[] = {
    {0x001, "fflags"}, {0x002, "frm"}, {0x003, "fcsr"}, {0x008, "vstart"}, {0x009, "vxsat"}, {0x00A, "vxrm"},
    {0x00F, "vcsr"}, {0x015, "seed"},
    {0x100, "sstatus"}, {0x104, "sie"}, {0x105, "stvec"}, {0x106, "scounteren"}, {0x10A, "senvcfg"},
    {0x10C, "sstateen0"}, {0x10D, "sstateen1"}, {0x10E, "sstateen2"}, {0x10F, "sstateen3"}, {0x114, "sieh"},
    {0x140, "sscratch"}, {0x141, "sepc"}, {0x142, "scause"}, {0x143, "stval"}, {0x144, "sip"}, {0x14D, "stimecmp"},
    {0x150, "siselect"}, {0x151, "sireg"}, {0x154, "siph"}, {0x15C, "stopei"}, {0x15D, "stimecmph"}, {0x180, "satp"},
    {0x200, "vsstatus"}, {0x204, "vsie"}, {0x205, "vstvec"}, {0x214, "vsieh"}, {0x240, "vsscratch"}, {0x241, "vsepc"},
    {0x242, "vscause"}, {0x243, "vstval"}, {0x244, "vsip"}, {0x24D, "vstimecmp"}, {0x250, "vsiselect"},
    {0x251, "vsireg"}, {0x254, "vsiph"}, {0x25C, "vstopei"}, {0x25D, "vstimecmph"}, {0x280, "vsatp"},
    {0x300, "mstatus"}, {0x301, "misa"}, {0x302, "medeleg"}, {0x303, "mideleg"}, {0x304, "mie"}, {0x305, "mtvec"},
    {0x306, "mcounteren"}, {0x308, "mvien"}, {0x309, "mvip"}, {0x30A, "menvcfg"}, {0x30C, "mstateen0"},
    {0x30D, "mstateen1"}, {0x30E, "mstateen2"}, {0x30F, "mstateen3"}, {0x310, "mstatush"}, {0x313, "midelegh"},
    {0x314, "mieh"}, {0x318, "mvienh"}, {0x319, "mviph"}, {0x31A, "menvcfgh"}, {0x31C, "mstateen0h"},
    {0x31D, "mstateen1h"}, {0x31E, "mstateen2h"}, {0x31F, "mstateen3h"}, {0x320, "mcountinhibit"},
    {0x340, "mscratch"}, {0x341, "mepc"}, {0x342, "mcause"}, {0x343, "mtval"}, {0x344, "mip"}, {0x34A, "mtinst"},
    {0x34B, "mtval2"}, {0x350, "miselect"}, {0x351, "mireg"}, {0x354, "miph"}, {0x35C, "mtopei"},
    {0x5A8, "scontext"},
    {0x600, "hstatus"}, {0x602, "hedeleg"}, {0x603, "hideleg"}, {0x604, "hie"}, {0x605, "htimedelta"},
    {0x606, "hcounteren"}, {0x607, "hgeie"}, {0x608, "hvien"}, {0x609, "hvictl"}, {0x60A, "henvcfg"},
    {0x60C, "hstateen0"}, {0x60D, "hstateen1"}, {0x60E, "hstateen2"}, {0x60F, "hstateen3"}, {0x613, "hidelegh"},
    {0x615, "htimedeltah"}, {0x618, "hvienh"}, {0x61A, "henvcfgh"}, {0x61C, "hstateen0h"}, {0x61D, "hstateen1h"},
    {0x61E, "hstateen2h"}, {0x61F, "hstateen3h"}, {0x643, "htval"}, {0x644, "hip"}, {0x645, "hvip"},
    {0x646, "hviprio1"}, {0x647, "hviprio2"}, {0x64A, "htinst"}, {0x655, "hviph"}, {0x656, "hviprio1h"},
    {0x657, "hviprio2h"}, {0x680, "hgatp"}, {0x6A8, "hcontext"},
    {0x747, "mseccfg"}, {0x757, "mseccfgh"}, {0x7A0, "tselect"}, {0x7A1, "tdata1"}, {0x7A2, "tdata2"},
    {0x7A3, "tdata3"}, {0x7A4, "tinfo"}, {0x7A5, "tcontrol"}, {0x7A8, "mcontext"}, {0x7AA, "mscontext"},
    {0x7B0, "dcsr"}, {0x7B1, "dpc"}, {0x7B2, "dscratch0"}, {0x7B3, "dscratch1"},
    {0xB00, "mcycle"}, {0xB02, "minstret"}, {0xB80, "mcycleh"}, {0xB82, "minstreth"},
    {0xC00, "cycle"}, {0xC01, "time"}, {0xC02, "instret"}, {0xC20, "vl"}, {0xC21, "vtype"}, {0xC22, "vlenb"},
    {0xC80, "cycleh"}, {0xC81, "timeh"}, {0xC82, "instreth"},
    {0xDA0, "scountovf"}, {0xDB0, "stopi"},
    {0xE12, "hgeip"}, {0xEB0, "vstopi"},
    {0xF11, "mvendorid"}, {0xF12, "marchid"}, {0xF13, "mimpid"}, {0xF14, "mhartid"}, {0xF15, "mconfigptr"},
    {0xFB0, "mtopi"},
};

// Numbered families: first number, count, name prefix, index of the first, suffix.
struct csr_family {
    uint32_t first;
    uint32_t count;
    const char *prefix;
    // Names may start counting above 0 although the offset from first does: number first + i gets
    // index first_index + i.
    uint32_t first_index;
    const char *suffix;
};

// The first row names 0xC03 hpmcounter3 and runs to 0xC03 + 28 = 0xC1F, hpmcounter31. The second
// adds the suffix, so 0xC83 is hpmcounter3h. The ranges overlap neither one another nor the single
// names above, so the order of filling does not matter.
constexpr csr_family CSR_FAMILIES[] = {
    {0xC03, 29, "hpmcounter", 3, ""},  {0xC83, 29, "hpmcounter", 3, "h"},
    {0xB03, 29, "mhpmcounter", 3, ""}, {0xB83, 29, "mhpmcounter", 3, "h"},
    {0x323, 29, "mhpmevent", 3, ""},   {0x723, 29, "mhpmevent", 3, "h"},
    {0x3A0, 16, "pmpcfg", 0, ""},
    {0x3B0, 64, "pmpaddr", 0, ""},
};

// Every CSR name by number, made once.
const std::array<std::string, CSR_NUMBER_MASK + 1> &csr_names_by_number() {
    // The static is filled on the first call and not touched again, which keeps the pointers that
    // disasm_csr_name() gives out valid. Numbers without a name stay empty strings.
    static const auto names = [] {
        std::array<std::string, CSR_NUMBER_MASK + 1> by_number;
        for (const csr_name &c : CSR_NAMES) by_number[c.number] = c.name;
        for (const csr_family &f : CSR_FAMILIES)
            for (uint32_t i = 0; i < f.count; i++)
                by_number[f.first + i] = f.prefix + std::to_string(f.first_index + i) + f.suffix;
        return by_number;
    }();
    return names;
}

// Appends to a bounded buffer; the text is cut at its end.
struct disasm_out {
    char *text;
    size_t size;
    // Counts the characters stored, without the terminator, and stays below size.
    size_t length;
};

// The attribute lets the compiler check the arguments against the format.
[[gnu::format(printf, 2, 3)]] void put(disasm_out *out, const char *format, ...) {
    // Only the terminator's place is left, so further text is dropped. Written as a sum because
    // size - 1 would wrap for a size of 0.
    if (out->length + 1 >= out->size) return;
    va_list values;
    va_start(values, format);
    int n = std::vsnprintf(out->text + out->length, out->size - out->length, format, values);
    va_end(values);
    // vsnprintf returns the length it wanted, not what it stored. With size 8 and length 5, "abcd"
    // returns 4 but only 2 characters fit, so length becomes 7 and later calls return at once.
    if (n > 0) out->length += std::min(size_t(n), out->size - out->length - 1);
}

void put_operand(disasm_out *out, char letter, const ir_record *ir, uint32_t pc) {
    switch (letter) {
    // Masking with 31 keeps the index within the 32 registers whatever the record holds.
    case 'd': put(out, "%s", RV_INT_REGISTER_NAMES[ir->rd & 31]); break;
    case 's': put(out, "%s", RV_INT_REGISTER_NAMES[ir->rs1 & 31]); break;
    case 't': put(out, "%s", RV_INT_REGISTER_NAMES[ir->rs2 & 31]); break;
    case 'D': put(out, "%s", RV_FLOAT_REGISTER_NAMES[ir->rd & 31]); break;
    case 'S': put(out, "%s", RV_FLOAT_REGISTER_NAMES[ir->rs1 & 31]); break;
    case 'T': put(out, "%s", RV_FLOAT_REGISTER_NAMES[ir->rs2 & 31]); break;
    case 'R': put(out, "%s", RV_FLOAT_REGISTER_NAMES[ir->imm & 31]); break;
    case 'i': put(out, "%d", ir->imm); break;
    // The record holds the immediate already in its upper position, so 0x12345000 prints as
    // 0x12345. The cast makes the shift unsigned: 0xFFFFF000 gives 0xfffff and not a negative
    // number.
    case 'u': put(out, "0x%x", uint32_t(ir->imm) >> 12); break;
    case 'h': put(out, "0x%x", uint32_t(ir->imm) & 31); break;
    case 'o': put(out, "%d(%s)", ir->imm, RV_INT_REGISTER_NAMES[ir->rs1 & 31]); break;
    case 'a': put(out, "(%s)", RV_INT_REGISTER_NAMES[ir->rs1 & 31]); break;
    // Prints the absolute target, in hex without 0x. The unsigned sum wraps as addresses do: pc
    // 0x80000010 with an offset of -16 gives 80000000.
    case 'b': put(out, "%x", pc + uint32_t(ir->imm)); break;
    case 'z': put(out, "%u", unsigned(ir->rs1)); break;
    case 'v': put(out, "%s", RV_INT_REGISTER_NAMES[ir->imm & 31]); break;
    case 'c':
        // A number without a name prints in hex. The mask removes a sign extension, so 0xFFFFF800
        // appears as 0x800.
        if (const char *name = disasm_csr_name(uint32_t(ir->imm))) put(out, "%s", name);
        else put(out, "0x%x", uint32_t(ir->imm) & CSR_NUMBER_MASK);
        break;
    case 'm':
        // The dynamic mode is left out of the text; other modes add a comma and their name. The
        // mask bounds the index.
        if (ir->rm != RM_DYNAMIC) put(out, ",%s", ROUNDING_MODE_NAMES[ir->rm & 7]);
        break;
    default: put(out, "%c", letter); break;
    }
}

}  // namespace

// A copy of the compile-time rows for use outside the unnamed namespace. Its value is a constant,
// so it is ready before other static objects are constructed.
const std::array<disasm_row, INSN_KIND_COUNT> disasm_table = rows;

// Bits above the low 12 are ignored. The result is null for a number without a name; otherwise the
// text belongs to the table and the caller must not free it.
const char *disasm_csr_name(uint32_t number) {
    const std::string &name = csr_names_by_number()[number & CSR_NUMBER_MASK];
    return name.empty() ? nullptr : name.c_str();
}

// Returns the number of characters stored, at most size - 1, so unlike snprintf it does not tell
// how long the uncut text would be. pc matters only for branch and jump targets.
size_t disasm_record(const ir_record *ir, uint32_t pc, char *text, size_t size) {
    disasm_out out = {text, size, 0};
    // Must come before the terminator is written, since a buffer of size 0 has no room even for
    // that.
    if (size == 0) return 0;
    text[0] = 0;
    // The opcode is checked against the table size before it is used as an index; one out of range
    // ends as "?".
    const disasm_row *row = ir->opcode < INSN_KIND_COUNT ? &disasm_table[ir->opcode] : nullptr;
    if (!row || !row->mnemonic) {
        // Kinds that only fusion makes: their IR name.
        const char *name = ir->opcode < INSN_KIND_COUNT ? insn_names[ir->opcode] : nullptr;
        put(&out, "%s", name ? name : "?");
        return out.length;
    }
    put(&out, "%s", row->mnemonic);
    // Instructions without operands, such as ecall, get no trailing space.
    if (row->operands[0]) put(&out, " ");
    for (const char *p = row->operands; *p; p++) put_operand(&out, *p, ir, pc);
    return out.length;
}

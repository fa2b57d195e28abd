// The intermediate representation: one record per decoded instruction or
// fused group, strung into translated blocks.
//
// INSN_KINDS is the one list of IR kinds. Each row names the kind's
// enumerator, its printed name, its handler and its constant-propagation
// rule; insn_opcode, insn_names, handler_table and propagation_table are all
// expanded from it, so adding a kind is adding a row.
#pragma once

#include <cstddef>
#include <cstdint>

struct rv_state;
struct ir_record;
struct exec_record;

// Executes one record: the hart, the record, the cycle count before the
// record's instructions and the guest address of its first instruction.
// Returns true when the chain ended normally, false to make the step loop
// return at once (after a trap).
using insn_handler = bool (*)(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc);

struct known_regs;
// Constant-propagation rule of one kind; may rewrite the record in place.
using propagation_handler = void (*)(ir_record *ir, known_regs *known);

// KIND(enumerator, name, handler, propagation rule); HOLE(enumerator) marks
// a value that names no kind and is never produced.
#define INSN_KINDS(KIND, HOLE)                                       \
    KIND(INSN_NOP, "nop", handle_nop, propagate_keep)                \
    KIND(INSN_LUI, "lui", handle_lui, propagate_lui)                 \
    KIND(INSN_AUIPC, "auipc", handle_auipc, propagate_auipc)         \
    KIND(INSN_JAL, "jal", handle_jal, propagate_link)                \
    KIND(INSN_JALR, "jalr", handle_jalr, propagate_link)             \
    KIND(INSN_BEQ, "beq", handle_beq, propagate_branch)              \
    KIND(INSN_BNE, "bne", handle_bne, propagate_branch)              \
    KIND(INSN_BLT, "blt", handle_blt, propagate_branch)              \
    KIND(INSN_BGE, "bge", handle_bge, propagate_branch)              \
    KIND(INSN_BLTU, "bltu", handle_bltu, propagate_branch)           \
    KIND(INSN_BGEU, "bgeu", handle_bgeu, propagate_branch)           \
    KIND(INSN_LB, "lb", handle_lb, propagate_forget)                 \
    KIND(INSN_LH, "lh", handle_lh, propagate_forget)                 \
    KIND(INSN_LW, "lw", handle_lw, propagate_forget)                 \
    KIND(INSN_LBU, "lbu", handle_lbu, propagate_forget)              \
    KIND(INSN_LHU, "lhu", handle_lhu, propagate_forget)              \
    KIND(INSN_SB, "sb", handle_sb, propagate_keep)                   \
    KIND(INSN_SH, "sh", handle_sh, propagate_keep)                   \
    KIND(INSN_SW, "sw", handle_sw, propagate_keep)                   \
    KIND(INSN_ADDI, "addi", handle_addi, propagate_fold_imm)         \
    KIND(INSN_SLTI, "slti", handle_slti, propagate_fold_imm)         \
    KIND(INSN_SLTIU, "sltiu", handle_sltiu, propagate_fold_imm)      \
    KIND(INSN_XORI, "xori", handle_xori, propagate_fold_imm)         \
    KIND(INSN_ORI, "ori", handle_ori, propagate_fold_imm)            \
    KIND(INSN_ANDI, "andi", handle_andi, propagate_fold_imm)         \
    KIND(INSN_SLLI, "slli", handle_slli, propagate_fold_imm)         \
    KIND(INSN_SRLI, "srli", handle_srli, propagate_fold_imm)         \
    KIND(INSN_SRAI, "srai", handle_srai, propagate_fold_imm)         \
    KIND(INSN_ADD, "add", handle_add, propagate_fold_reg)            \
    KIND(INSN_SUB, "sub", handle_sub, propagate_fold_reg)            \
    KIND(INSN_SLL, "sll", handle_sll, propagate_fold_reg)            \
    KIND(INSN_SLT, "slt", handle_slt, propagate_fold_reg)            \
    KIND(INSN_SLTU, "sltu", handle_sltu, propagate_fold_reg)         \
    KIND(INSN_XOR, "xor", handle_xor, propagate_fold_reg)            \
    KIND(INSN_SRL, "srl", handle_srl, propagate_fold_reg)            \
    KIND(INSN_SRA, "sra", handle_sra, propagate_fold_reg)            \
    KIND(INSN_OR, "or", handle_or, propagate_fold_reg)               \
    KIND(INSN_AND, "and", handle_and, propagate_fold_reg)            \
    KIND(INSN_FENCE, "fence", handle_fence, propagate_keep)          \
    KIND(INSN_ECALL, "ecall", handle_ecall, propagate_keep)          \
    KIND(INSN_EBREAK, "ebreak", handle_ebreak, propagate_keep)       \
    KIND(INSN_WFI, "wfi", handle_wfi, propagate_keep)                \
    KIND(INSN_URET, "uret", handle_uret, propagate_keep)             \
    KIND(INSN_HRET, "hret", handle_hret, propagate_keep)             \
    KIND(INSN_MRET, "mret", handle_mret, propagate_keep)             \
    KIND(INSN_SFENCEVMA, "sfencevma", handle_sfencevma, propagate_keep) \
    KIND(INSN_FENCEI, "fencei", handle_fencei, propagate_keep)       \
    KIND(INSN_CSRRW, "csrrw", handle_csrrw, propagate_forget)        \
    KIND(INSN_CSRRS, "csrrs", handle_csrrs, propagate_forget)        \
    KIND(INSN_CSRRC, "csrrc", handle_csrrc, propagate_forget)        \
    KIND(INSN_CSRRWI, "csrrwi", handle_csrrwi, propagate_forget)     \
    KIND(INSN_CSRRSI, "csrrsi", handle_csrrsi, propagate_forget)     \
    KIND(INSN_CSRRCI, "csrrci", handle_csrrci, propagate_forget)     \
    KIND(INSN_MUL, "mul", handle_mul, propagate_fold_reg)            \
    KIND(INSN_MULH, "mulh", handle_mulh, propagate_fold_reg)         \
    KIND(INSN_MULHSU, "mulhsu", handle_mulhsu, propagate_fold_reg)   \
    KIND(INSN_MULHU, "mulhu", handle_mulhu, propagate_fold_reg)      \
    KIND(INSN_DIV, "div", handle_div, propagate_fold_reg)            \
    KIND(INSN_DIVU, "divu", handle_divu, propagate_fold_reg)         \
    KIND(INSN_REM, "rem", handle_rem, propagate_fold_reg)            \
    KIND(INSN_REMU, "remu", handle_remu, propagate_fold_reg)         \
    KIND(INSN_LRW, "lrw", handle_lrw, propagate_forget_nonzero)      \
    KIND(INSN_SCW, "scw", handle_scw, propagate_forget_nonzero)      \
    KIND(INSN_AMOSWAPW, "amoswapw", handle_amo, propagate_forget_nonzero) \
    KIND(INSN_AMOADDW, "amoaddw", handle_amo, propagate_forget_nonzero)   \
    KIND(INSN_AMOXORW, "amoxorw", handle_amo, propagate_forget_nonzero)   \
    KIND(INSN_AMOANDW, "amoandw", handle_amo, propagate_forget_nonzero)   \
    KIND(INSN_AMOORW, "amoorw", handle_amo, propagate_forget_nonzero)     \
    KIND(INSN_AMOMINW, "amominw", handle_amo, propagate_forget_nonzero)   \
    KIND(INSN_AMOMAXW, "amomaxw", handle_amo, propagate_forget_nonzero)   \
    KIND(INSN_AMOMINUW, "amominuw", handle_amo, propagate_forget_nonzero) \
    KIND(INSN_AMOMAXUW, "amomaxuw", handle_amo, propagate_forget_nonzero) \
    KIND(INSN_FLW, "flw", handle_flw, propagate_keep)                \
    KIND(INSN_FSW, "fsw", handle_fsw, propagate_keep)                \
    KIND(INSN_FMADDS, "fmadds", handle_fmadds, propagate_keep)       \
    KIND(INSN_FMSUBS, "fmsubs", handle_fmsubs, propagate_keep)       \
    KIND(INSN_FNMSUBS, "fnmsubs", handle_fnmsubs, propagate_keep)    \
    KIND(INSN_FNMADDS, "fnmadds", handle_fnmadds, propagate_keep)    \
    KIND(INSN_FADDS, "fadds", handle_fadds, propagate_keep)          \
    KIND(INSN_FSUBS, "fsubs", handle_fsubs, propagate_keep)          \
    KIND(INSN_FMULS, "fmuls", handle_fmuls, propagate_keep)          \
    KIND(INSN_FDIVS, "fdivs", handle_fdivs, propagate_keep)          \
    KIND(INSN_FSQRTS, "fsqrts", handle_fsqrts, propagate_keep)       \
    KIND(INSN_FSGNJS, "fsgnjs", handle_fsgnjs, propagate_keep)       \
    KIND(INSN_FSGNJNS, "fsgnjns", handle_fsgnjns, propagate_keep)    \
    KIND(INSN_FSGNJXS, "fsgnjxs", handle_fsgnjxs, propagate_keep)    \
    KIND(INSN_FMINS, "fmins", handle_fmins, propagate_keep)          \
    KIND(INSN_FMAXS, "fmaxs", handle_fmaxs, propagate_keep)          \
    KIND(INSN_FCVTWS, "fcvtws", handle_fcvtws, propagate_forget_nonzero)   \
    KIND(INSN_FCVTWUS, "fcvtwus", handle_fcvtwus, propagate_forget_nonzero) \
    KIND(INSN_FMVXW, "fmvxw", handle_fmvxw, propagate_forget_nonzero)      \
    KIND(INSN_FEQS, "feqs", handle_feqs, propagate_forget_nonzero)         \
    KIND(INSN_FLTS, "flts", handle_flts, propagate_forget_nonzero)         \
    KIND(INSN_FLES, "fles", handle_fles, propagate_forget_nonzero)         \
    KIND(INSN_FCLASSS, "fclasss", handle_fclasss, propagate_forget_nonzero) \
    KIND(INSN_FCVTSW, "fcvtsw", handle_fcvtsw, propagate_keep)       \
    KIND(INSN_FCVTSWU, "fcvtswu", handle_fcvtswu, propagate_keep)    \
    KIND(INSN_FMVWX, "fmvwx", handle_fmvwx, propagate_keep)          \
    HOLE(INSN_RESERVED_98)                                           \
    KIND(INSN_FUSE1, "fuse1", handle_fuse1, nullptr) /* run of lui */ \
    KIND(INSN_FUSE2, "fuse2", handle_fuse2, nullptr) /* lui rX + add using rX */ \
    KIND(INSN_FUSE3, "fuse3", handle_fuse3, nullptr) /* run of sw */ \
    KIND(INSN_FUSE4, "fuse4", handle_fuse4, nullptr) /* run of lw */ \
    KIND(INSN_FUSE5, "fuse5", handle_fuse5, nullptr) /* run of slli/srli/srai */ \
    KIND(INSN_FUSE6, "fuse6", handle_fuse6, nullptr) /* li a7, n + ecall */ \
    KIND(INSN_FUSE7, "fuse7", handle_fuse7, nullptr) /* run of addi */ \
    KIND(INSN_FUSE8, "fuse8", handle_fuse8, nullptr) /* lui rX + addi rX, rX: a 32-bit constant */ \
    KIND(INSN_FUSE9, "fuse9", handle_fuse9, nullptr) /* lui rX + lw from rX */ \
    KIND(INSN_FUSE10, "fuse10", handle_fuse10, nullptr) /* lui rX + sw to rX */ \
    KIND(INSN_FUSE11, "fuse11", handle_fuse11, nullptr) /* lw + addi advancing its base */ \
    KIND(INSN_FUSE12, "fuse12", handle_fuse12, nullptr) /* addi rX + bne rX, x0: counted loop */

#define INSN_ENUM_KIND(e, name, handler, prop) e,
#define INSN_ENUM_HOLE(e) e,
enum insn_opcode : uint16_t { INSN_KINDS(INSN_ENUM_KIND, INSN_ENUM_HOLE) INSN_KIND_COUNT };
#undef INSN_ENUM_KIND
#undef INSN_ENUM_HOLE

static_assert(INSN_KIND_COUNT == 111, "the IR has 111 kinds");
static_assert(INSN_RESERVED_98 == 98 && INSN_FUSE1 == 99 && INSN_FMVWX == 97);

// Entries of the constant-propagation table: kinds 0..97 and four empty slots.
inline constexpr size_t PROPAGATION_TABLE_SIZE = 104;

// Printed names by kind; the entry of the hole is null.
extern const char *const insn_names[INSN_KIND_COUNT];

// One member of a fused group: a copy of the member record's fields.
struct group_entry {
    int32_t imm;
    uint8_t rd;
    uint8_t rs1;
    uint8_t rs2;
    uint16_t opcode;
    uint8_t rm;
};

inline constexpr int GROUP_CAPACITY = 16;
static_assert(sizeof(group_entry) * GROUP_CAPACITY == 192, "a group array is one 192-byte chunk");

// Target cache of one jalr record: slot i holds a target whose bits 5..2 are i.
inline constexpr int JUMP_CACHE_SLOTS = 16;
struct jump_cache {
    uint32_t tag[JUMP_CACHE_SLOTS];
    exec_record *target[JUMP_CACHE_SLOTS];
};

// One decoded instruction or fused group, as translation and the passes
// build and rewrite it.
//
// A conditional branch or an integer operation may carry the integer
// operation before it (fusion): `carried` names that operation's kind,
// `carried_rd` and `carried_rs1` are its destination and first source, and
// `imm_extra` its immediate or second source register; `pc` is the carried
// operation's address. A carrying branch's `imm` is its offset plus 4, so
// that pc + imm is still the branch target (plus 8 when it carries the two
// instructions of a fuse8 constant).
struct ir_record {
    int32_t imm;         // decoded immediate; rs3 in the low byte for the fused multiply-adds
    uint8_t rd;
    uint8_t rs1;         // also the 5-bit immediate of the CSR-immediate kinds
    uint8_t rs2;
    uint8_t carried_rd;
    uint16_t opcode;     // insn_opcode
    uint8_t rm;          // bits 14..12 of F instructions: the rounding mode where there is one
    uint8_t carried_rs1;
    int32_t imm_extra;   // set by fusion: the swallowed immediate, or a run's member count
    group_entry *group;  // members of a fused run, or null
    uint32_t pc;         // guest address of the (first) instruction
    uint16_t carried;    // kind of the operation the record carries, else INSN_NOP
    ir_record *next;     // next record of the block, null on the last
    insn_handler handler;  // record_handler(this): handler_table[opcode] but for a few
};

// The links of a placed block's last record: the blocks to run next.
struct exec_links {
    exec_record *taken;  // on the taken side, after jal or a cut
    union {
        exec_record *fallthrough;       // on the not-taken side
        struct jump_cache *jump_cache;  // jalr, which is never linked
    };
    uint64_t unused[2];
};

// A record as a placed block runs it: the fields of its ir_record that the
// handlers read, in 32 bytes, so that a block's records lie side by side two
// to a cache line. A run's members follow it in the slots after it, and the
// last record of a block has its links in the slot after those.
struct exec_record {
    insn_handler handler;
    int32_t imm;
    int32_t imm_extra;
    uint32_t pc;
    uint16_t opcode;
    uint16_t carried;
    uint8_t rd;
    uint8_t rs1;
    uint8_t rs2;
    uint8_t rm;
    uint8_t carried_rd;
    uint8_t carried_rs1;
    uint8_t slots;  // slots the record takes with its members and links
    bool last;      // the block's last record
};
static_assert(sizeof(exec_record) == 32 && sizeof(exec_links) == sizeof(exec_record));

// The slots a group of n members takes after its record.
constexpr uint32_t exec_group_slots(uint32_t n) {
    return uint32_t((n * sizeof(group_entry) + sizeof(exec_record) - 1) / sizeof(exec_record));
}

// The members of a run, right after its record.
inline const group_entry *exec_group_of(const exec_record *r) { return reinterpret_cast<const group_entry *>(r + 1); }

// The links of a block's last record, in its final slot.
inline exec_links *exec_links_of(const exec_record *r) {
    return reinterpret_cast<exec_links *>(const_cast<exec_record *>(r) + (r->slots - 1));
}

// The record after r in its block, null after the last.
inline const exec_record *exec_next(const exec_record *r) { return r->last ? nullptr : r + r->slots; }

// One translated basic block. Translation builds it from pool records
// (first_record .. last_record); placed into the arena for the block map, it
// runs from first_exec, and last_exec holds its links.
struct block {
    uint32_t insn_count;
    uint32_t start_pc;
    uint32_t end_pc;
    bool page_cross;
    ir_record *first_record;
    ir_record *last_record;
    exec_record *first_exec;
    exec_record *last_exec;
};

// Kinds after which translation ends a block.
constexpr bool insn_is_block_ending(uint16_t op) {
    return (op >= INSN_JAL && op <= INSN_BGEU) || (op >= INSN_FENCE && op <= INSN_EBREAK) ||
           (op >= INSN_MRET && op <= INSN_CSRRW);
}

constexpr bool insn_is_conditional_branch(uint16_t op) { return op >= INSN_BEQ && op <= INSN_BGEU; }

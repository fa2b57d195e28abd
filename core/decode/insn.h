// The intermediate representation: one record per decoded instruction or
// fused group, strung into translated blocks.
//
// INSN_KINDS is the one list of IR kinds, and a kind's row is its whole
// description: enumerator, printed name, handler shape with its operation,
// ending class, link class, carrying role and constant-propagation rule.
// insn_opcode, insn_names, insn_endings, insn_link_classes,
// insn_carry_roles, handler_table, the fold tables, the carrying handlers,
// the members of runs and propagation_table are all expanded from it, so
// adding a kind, fused and carried ones included, is adding a row (and a
// decoder case or a fusion rule).
//
// "Kind" in prose and `opcode` in code are one thing: a record's `opcode`
// field holds its kind, an insn_opcode enumerator, not the instruction's
// major opcode bits.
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

// How a kind ends: the next record follows (ENDS_NEXT), translation ends
// the block after it (ENDS_BLOCK), or it ends the block as a conditional
// branch (ENDS_BRANCH).
enum insn_ending : uint8_t { ENDS_NEXT, ENDS_BLOCK, ENDS_BRANCH };

// How the step loop links the block a kind's record ends (the link class):
// never (LINKS_NONE: its handler finds the next block itself, calls the
// environment or leaves the chain), to the block right after it (LINKS_NEXT:
// a block cut after an ordinary record), to its jump target (LINKS_JUMP:
// pc + imm), or on the side its branch took (LINKS_BRANCH: target pc + imm;
// LINKS_PAIR_BRANCH: a fused pair whose second instruction branches to
// pc + 4 + imm_extra).
enum insn_links : uint8_t { LINKS_NONE, LINKS_NEXT, LINKS_JUMP, LINKS_BRANCH, LINKS_PAIR_BRANCH };

// Whether a kind's operation may ride on the record after it (CARRIED: its
// shape names an integer operation or a load), and whether its record may
// carry the operation before it (CARRIER: a conditional branch, or an
// integer operation that carries operations only). Fusion pairs a carried
// operation with a carrier that has a handler for it; those handlers are
// generated from the two rows' shapes.
enum insn_carry : uint8_t { CARRY_NONE = 0, CARRIED = 1, CARRIER = 2, CARRIED_CARRIER = CARRIED | CARRIER };

// KIND(enumerator, name, shape, ending, links, carry, propagation rule);
// HOLE(enumerator) marks a value that names no kind and is never produced.
// The shape is the kind's handler template with the operation it applies (an
// alu or muldiv function, a load or store access, a branch condition, a float
// kind, a CSR update, the members of a run), or own<h> for a kind with a
// handler of its own; the handlers (core/execute/emulate_table.cpp),
// constant propagation's folds and the carrying handlers are generated from
// it, and fused handlers run the same operations. Fusion forms the fused
// kinds once translation has ended the block: they are all ENDS_NEXT, fuse12
// (which ends its block through its own links) included.
#define INSN_KINDS(KIND, HOLE)                                                                                                                  \
    KIND(INSN_NOP, "nop", own<handle_nop>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                                   \
    KIND(INSN_LUI, "lui", immediate_op<alu_constant>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_lui)                                            \
    KIND(INSN_AUIPC, "auipc", own<handle_auipc>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_auipc)                                            \
    KIND(INSN_JAL, "jal", own<handle_jal>, ENDS_BLOCK, LINKS_JUMP, CARRY_NONE, propagate_link)                                                  \
    KIND(INSN_JALR, "jalr", own<handle_jalr>, ENDS_BLOCK, LINKS_NONE, CARRY_NONE, propagate_link)                                               \
    KIND(INSN_BEQ, "beq", branch_op<branch_eq>, ENDS_BRANCH, LINKS_BRANCH, CARRIER, propagate_branch)                                           \
    KIND(INSN_BNE, "bne", branch_op<branch_ne>, ENDS_BRANCH, LINKS_BRANCH, CARRIER, propagate_branch)                                           \
    KIND(INSN_BLT, "blt", branch_op<branch_lt>, ENDS_BRANCH, LINKS_BRANCH, CARRIER, propagate_branch)                                           \
    KIND(INSN_BGE, "bge", branch_op<branch_ge>, ENDS_BRANCH, LINKS_BRANCH, CARRIER, propagate_branch)                                           \
    KIND(INSN_BLTU, "bltu", branch_op<branch_ltu>, ENDS_BRANCH, LINKS_BRANCH, CARRIER, propagate_branch)                                        \
    KIND(INSN_BGEU, "bgeu", branch_op<branch_geu>, ENDS_BRANCH, LINKS_BRANCH, CARRIER, propagate_branch)                                        \
    KIND(INSN_LB, "lb", access_op<access_lb>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_forget)                                                 \
    KIND(INSN_LH, "lh", access_op<access_lh>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_forget)                                                 \
    KIND(INSN_LW, "lw", access_op<access_lw>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_forget)                                                 \
    KIND(INSN_LBU, "lbu", access_op<access_lbu>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_forget)                                              \
    KIND(INSN_LHU, "lhu", access_op<access_lhu>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_forget)                                              \
    KIND(INSN_SB, "sb", access_op<access_sb>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                                \
    KIND(INSN_SH, "sh", access_op<access_sh>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                                \
    KIND(INSN_SW, "sw", access_op<access_sw>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                                \
    KIND(INSN_ADDI, "addi", immediate_op<alu_add>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_imm)                                  \
    KIND(INSN_SLTI, "slti", immediate_op<alu_slt>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_fold_imm)                                          \
    KIND(INSN_SLTIU, "sltiu", immediate_op<alu_sltu>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_fold_imm)                                       \
    KIND(INSN_XORI, "xori", immediate_op<alu_xor>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_fold_imm)                                          \
    KIND(INSN_ORI, "ori", immediate_op<alu_or>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_fold_imm)                                             \
    KIND(INSN_ANDI, "andi", immediate_op<alu_and>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_imm)                                  \
    KIND(INSN_SLLI, "slli", immediate_op<alu_sll>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_imm)                                  \
    KIND(INSN_SRLI, "srli", immediate_op<alu_srl>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_imm)                                  \
    KIND(INSN_SRAI, "srai", immediate_op<alu_sra>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_fold_imm)                                          \
    KIND(INSN_ADD, "add", register_op<alu_add>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_reg)                                     \
    KIND(INSN_SUB, "sub", register_op<alu_sub>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_reg)                                     \
    KIND(INSN_SLL, "sll", register_op<alu_sll>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                                          \
    KIND(INSN_SLT, "slt", register_op<alu_slt>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_fold_reg)                                             \
    KIND(INSN_SLTU, "sltu", register_op<alu_sltu>, ENDS_NEXT, LINKS_NEXT, CARRIED, propagate_fold_reg)                                          \
    KIND(INSN_XOR, "xor", register_op<alu_xor>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_reg)                                     \
    KIND(INSN_SRL, "srl", register_op<alu_srl>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                                          \
    KIND(INSN_SRA, "sra", register_op<alu_sra>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                                          \
    KIND(INSN_OR, "or", register_op<alu_or>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_reg)                                        \
    KIND(INSN_AND, "and", register_op<alu_and>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_reg)                                     \
    KIND(INSN_FENCE, "fence", own<handle_fence>, ENDS_BLOCK, LINKS_NONE, CARRY_NONE, propagate_keep)                                            \
    KIND(INSN_ECALL, "ecall", own<handle_ecall>, ENDS_BLOCK, LINKS_NONE, CARRY_NONE, propagate_keep)                                            \
    KIND(INSN_EBREAK, "ebreak", own<handle_ebreak>, ENDS_BLOCK, LINKS_NONE, CARRY_NONE, propagate_keep)                                         \
    KIND(INSN_WFI, "wfi", own<handle_wfi>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                                   \
    KIND(INSN_URET, "uret", own<handle_unproduced>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                          \
    KIND(INSN_HRET, "hret", own<handle_unproduced>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                          \
    KIND(INSN_MRET, "mret", own<handle_mret>, ENDS_BLOCK, LINKS_NONE, CARRY_NONE, propagate_keep)                                               \
    KIND(INSN_SFENCEVMA, "sfencevma", own<handle_sfencevma>, ENDS_BLOCK, LINKS_NONE, CARRY_NONE, propagate_keep)                                \
    KIND(INSN_FENCEI, "fencei", own<handle_fencei>, ENDS_BLOCK, LINKS_NONE, CARRY_NONE, propagate_keep)                                         \
    KIND(INSN_CSRRW, "csrrw", csr_op<CSR_RW>, ENDS_BLOCK, LINKS_NONE, CARRY_NONE, propagate_forget)                                             \
    KIND(INSN_CSRRS, "csrrs", csr_op<CSR_RS>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget)                                              \
    KIND(INSN_CSRRC, "csrrc", csr_op<CSR_RC>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget)                                              \
    KIND(INSN_CSRRWI, "csrrwi", csr_op<CSR_RWI>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget)                                           \
    KIND(INSN_CSRRSI, "csrrsi", csr_op<CSR_RSI>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget)                                           \
    KIND(INSN_CSRRCI, "csrrci", csr_op<CSR_RCI>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget)                                           \
    KIND(INSN_MUL, "mul", register_op<muldiv_mul>, ENDS_NEXT, LINKS_NEXT, CARRIED_CARRIER, propagate_fold_reg)                                  \
    KIND(INSN_MULH, "mulh", register_op<muldiv_mulh>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                                    \
    KIND(INSN_MULHSU, "mulhsu", register_op<muldiv_mulhsu>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                              \
    KIND(INSN_MULHU, "mulhu", register_op<muldiv_mulhu>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                                 \
    KIND(INSN_DIV, "div", register_op<muldiv_div>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                                       \
    KIND(INSN_DIVU, "divu", register_op<muldiv_divu>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                                    \
    KIND(INSN_REM, "rem", register_op<muldiv_rem>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                                       \
    KIND(INSN_REMU, "remu", register_op<muldiv_remu>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_fold_reg)                                    \
    KIND(INSN_LRW, "lrw", access_op<access_lrw>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                                   \
    KIND(INSN_SCW, "scw", access_op<access_scw>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                                   \
    KIND(INSN_AMOSWAPW, "amoswapw", access_op<access_amo<amo_swap>>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)               \
    KIND(INSN_AMOADDW, "amoaddw", access_op<access_amo<amo_add>>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                  \
    KIND(INSN_AMOXORW, "amoxorw", access_op<access_amo<amo_xor>>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                  \
    KIND(INSN_AMOANDW, "amoandw", access_op<access_amo<amo_and>>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                  \
    KIND(INSN_AMOORW, "amoorw", access_op<access_amo<amo_or>>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                     \
    KIND(INSN_AMOMINW, "amominw", access_op<access_amo<amo_min>>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                  \
    KIND(INSN_AMOMAXW, "amomaxw", access_op<access_amo<amo_max>>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                  \
    KIND(INSN_AMOMINUW, "amominuw", access_op<access_amo<amo_minu>>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)               \
    KIND(INSN_AMOMAXUW, "amomaxuw", access_op<access_amo<amo_maxu>>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)               \
    KIND(INSN_FLW, "flw", access_op<access_flw>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                             \
    KIND(INSN_FSW, "fsw", access_op<access_fsw>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                             \
    KIND(INSN_FMADDS, "fmadds", rounded_op<FLOAT_MADD>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                      \
    KIND(INSN_FMSUBS, "fmsubs", rounded_op<FLOAT_MSUB>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                      \
    KIND(INSN_FNMSUBS, "fnmsubs", rounded_op<FLOAT_NMSUB>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                   \
    KIND(INSN_FNMADDS, "fnmadds", rounded_op<FLOAT_NMADD>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                   \
    KIND(INSN_FADDS, "fadds", rounded_op<FLOAT_ADD>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                         \
    KIND(INSN_FSUBS, "fsubs", rounded_op<FLOAT_SUB>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                         \
    KIND(INSN_FMULS, "fmuls", rounded_op<FLOAT_MUL>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                         \
    KIND(INSN_FDIVS, "fdivs", rounded_op<FLOAT_DIV>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                         \
    KIND(INSN_FSQRTS, "fsqrts", rounded_op<FLOAT_SQRT>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                      \
    KIND(INSN_FSGNJS, "fsgnjs", float_op<float_sign_injected>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                               \
    KIND(INSN_FSGNJNS, "fsgnjns", float_op<float_sign_negated>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                              \
    KIND(INSN_FSGNJXS, "fsgnjxs", float_op<float_sign_xored>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                \
    KIND(INSN_FMINS, "fmins", float_op<float_min>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                           \
    KIND(INSN_FMAXS, "fmaxs", float_op<float_max>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                           \
    KIND(INSN_FCVTWS, "fcvtws", float_to_x_op<float_to_int>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                       \
    KIND(INSN_FCVTWUS, "fcvtwus", float_to_x_op<float_to_uint>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                    \
    KIND(INSN_FMVXW, "fmvxw", float_to_x_op<float_moved_to_x>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                     \
    KIND(INSN_FEQS, "feqs", float_to_x_op<float_equal>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                            \
    KIND(INSN_FLTS, "flts", float_to_x_op<float_less>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                             \
    KIND(INSN_FLES, "fles", float_to_x_op<float_less_equal>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                       \
    KIND(INSN_FCLASSS, "fclasss", float_to_x_op<float_class>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_forget_nonzero)                      \
    KIND(INSN_FCVTSW, "fcvtsw", float_from_x_op<float_from_int>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                    \
    KIND(INSN_FCVTSWU, "fcvtswu", float_from_x_op<float_from_uint>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                 \
    KIND(INSN_FMVWX, "fmvwx", float_from_x_op<float_moved_from_x>, ENDS_NEXT, LINKS_NEXT, CARRY_NONE, propagate_keep)                                  \
    HOLE(INSN_RESERVED_98)                                                                                                                      \
    KIND(INSN_FUSE1, "fuse1", operation_run<lui_member>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* run of lui */                           \
    KIND(INSN_FUSE2, "fuse2", own<handle_fuse2>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* lui rX + add using rX */                        \
    KIND(INSN_FUSE3, "fuse3", access_run<sw_member>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* run of sw */                                \
    KIND(INSN_FUSE4, "fuse4", access_run<lw_member>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* run of lw */                                \
    KIND(INSN_FUSE5, "fuse5", operation_run<shift_member>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* run of slli/srli/srai */              \
    KIND(INSN_FUSE6, "fuse6", own<handle_fuse6>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* li a7, n + ecall */                             \
    KIND(INSN_FUSE7, "fuse7", operation_run<addi_member>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* run of addi */                         \
    KIND(INSN_FUSE8, "fuse8", constant_pair, ENDS_NEXT, LINKS_NONE, CARRIED, nullptr) /* lui rX + addi rX, rX: a 32-bit constant */         \
    KIND(INSN_FUSE9, "fuse9", access_op<access_lui_lw>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* lui rX + lw from rX */                   \
    KIND(INSN_FUSE10, "fuse10", access_op<access_lui_sw>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* lui rX + sw to rX */                   \
    KIND(INSN_FUSE11, "fuse11", access_op<access_lw_addi>, ENDS_NEXT, LINKS_NONE, CARRY_NONE, nullptr) /* lw + addi advancing its base */       \
    KIND(INSN_FUSE12, "fuse12", own<handle_fuse12>, ENDS_NEXT, LINKS_PAIR_BRANCH, CARRY_NONE, nullptr) /* addi rX + bne rX, x0: counted loop */

#define INSN_ENUM_KIND(e, name, shape, ending, links, carry, prop) e,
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
    uint16_t opcode;     // the record's kind (insn_opcode)
    uint8_t rm;          // bits 14..12 of F instructions: the rounding mode where there is one
    uint8_t carried_rs1;
    int32_t imm_extra;   // set by fusion: the swallowed immediate, or a run's member count
    group_entry *group;  // members of a fused run, or null
    uint32_t pc;         // guest address of the (first) instruction
    uint16_t carried;    // kind of the operation the record carries, else INSN_NOP
    ir_record *next;     // next record of the block, null on the last
    insn_handler handler;  // record_handler(this): handler_table[opcode] but for a few
};

#define INSN_ENDING_KIND(e, name, shape, ending, links, carry, prop) ending,
#define INSN_ENDING_HOLE(e) ENDS_NEXT,
inline constexpr insn_ending insn_endings[INSN_KIND_COUNT] = {INSN_KINDS(INSN_ENDING_KIND, INSN_ENDING_HOLE)};
#undef INSN_ENDING_KIND
#undef INSN_ENDING_HOLE

#define INSN_LINKS_KIND(e, name, shape, ending, links, carry, prop) links,
#define INSN_LINKS_HOLE(e) LINKS_NONE,
inline constexpr insn_links insn_link_classes[INSN_KIND_COUNT] = {INSN_KINDS(INSN_LINKS_KIND, INSN_LINKS_HOLE)};
#undef INSN_LINKS_KIND
#undef INSN_LINKS_HOLE

#define INSN_CARRY_KIND(e, name, shape, ending, links, carry, prop) carry,
#define INSN_CARRY_HOLE(e) CARRY_NONE,
inline constexpr insn_carry insn_carry_roles[INSN_KIND_COUNT] = {INSN_KINDS(INSN_CARRY_KIND, INSN_CARRY_HOLE)};
#undef INSN_CARRY_KIND
#undef INSN_CARRY_HOLE

// Kinds after which translation ends a block.
constexpr bool insn_is_block_ending(uint16_t op) { return op < INSN_KIND_COUNT && insn_endings[op] != ENDS_NEXT; }

constexpr bool insn_is_conditional_branch(uint16_t op) { return op < INSN_KIND_COUNT && insn_endings[op] == ENDS_BRANCH; }

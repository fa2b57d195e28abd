// The x86-64 code of placed blocks, compiled from their records.
//
// The code keeps the handler protocol: it is entered with the hart in rdi,
// the record in rsi, the cycle count in rdx and the guest address in ecx,
// like any handler, and ends as the interpreter's records would: through the
// links of its last record (the slice target tested before each), leaving
// the chain, or by a tail call of a record's own handler. Blocks compiled
// together jump into each other's code directly. The guest registers their
// records name most live in host registers while compiled code runs (from a
// compiled block into the next, past its prologue; code that holds other
// registers stores its own and goes on where the next block's prologue
// loads them), the others in the hart; the cycle count stays in rdx as it
// was at the block's entry, and each way out adds the instructions counted
// up to it. Float kinds the host's SSE unit computes exactly run inline, the
// rest by a call of their handler.
//
// What the code does not serve itself it hands over, before any effect of
// the record, to the interpreter at that record, with the exact count and
// address: an access outside the RAM window or into the watched range, a
// misaligned access when the hart traps on them, a jalr target missing from
// its cache, and every kind compiled no further (system and CSR kinds,
// atomics). The interpreter then runs the rest of the chain.
#if VELTRIN_JIT_BUILT

#include "jit_emit.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "check.h"
#include "emulate_float.h"
#include "emulate_fused.h"
#include "emulate_handler.h"
#include "emulate_muldiv.h"
#include "emulate_passes.h"
#include "emulate_step.h"
#include "emulate_table.h"

namespace {

namespace x86 = asmjit::x86;
using asmjit::Imm;
using asmjit::Label;

const x86::Gp RV = x86::rdi;
const x86::Gp CYCLE = x86::rdx;

// ---- the operations, from the kinds' rows ----

enum jit_operation : uint8_t {
    OP_NONE, OP_CONST, OP_ADD, OP_SUB, OP_SLL, OP_SLT, OP_SLTU, OP_XOR, OP_SRL, OP_SRA, OP_OR, OP_AND,
    OP_MUL, OP_MULH, OP_MULHSU, OP_MULHU, OP_DIV, OP_DIVU, OP_REM, OP_REMU,
};

// The compiled form of each integer operation a kind's shape applies (the
// operation constant propagation folds with), register and immediate forms
// alike.
struct fold_operation {
    alu_operation fold;
    jit_operation operation;
};

const fold_operation FOLD_OPERATIONS[] = {
    {alu_constant, OP_CONST}, {alu_add, OP_ADD},         {alu_sub, OP_SUB},         {alu_sll, OP_SLL},
    {alu_slt, OP_SLT},        {alu_sltu, OP_SLTU},       {alu_xor, OP_XOR},         {alu_srl, OP_SRL},
    {alu_sra, OP_SRA},        {alu_or, OP_OR},           {alu_and, OP_AND},         {muldiv_mul, OP_MUL},
    {muldiv_mulh, OP_MULH},   {muldiv_mulhsu, OP_MULHSU}, {muldiv_mulhu, OP_MULHU}, {muldiv_div, OP_DIV},
    {muldiv_divu, OP_DIVU},   {muldiv_rem, OP_REM},      {muldiv_remu, OP_REMU},
};

// The integer operation of a kind whose record is one; OP_NONE for others.
jit_operation operation_of(uint16_t kind) {
    for (const fold_operation &f : FOLD_OPERATIONS)
        if (kind_folds[kind] && f.fold == kind_folds[kind]) return f.operation;
    return OP_NONE;
}

// Whether the second operand of a kind's operation is its immediate (else rs2).
bool immediate_operand(uint16_t kind) { return carried_operand_of(kind) != CARRIED_REGISTER; }

// The operation a carried kind stands for: its own, or a pair's constant.
jit_operation carried_operation(uint16_t kind) {
    return carried_operand_of(kind) == CARRIED_CONSTANT ? OP_CONST : operation_of(kind);
}

// The x86 condition under which each branch condition of the kinds' rows
// holds, after comparing X[rs1] with X[rs2].
struct condition_code {
    branch_condition condition;
    x86::CondCode code;
};

const condition_code CONDITION_CODES[] = {
    {branch_eq, x86::CondCode::kE},  {branch_ne, x86::CondCode::kNE},  {branch_lt, x86::CondCode::kL},
    {branch_ge, x86::CondCode::kGE}, {branch_ltu, x86::CondCode::kB}, {branch_geu, x86::CondCode::kAE},
};

// The condition of a conditional branch kind; false for a kind without one.
bool condition_code_of(uint16_t kind, x86::CondCode *code) {
    for (const condition_code &c : CONDITION_CODES)
        if (kind_conditions[kind] && c.condition == kind_conditions[kind]) return *code = c.code, true;
    return false;
}

// The guest access of a load or store kind.
struct access_shape {
    uint8_t bytes;
    bool is_signed;
    bool store;
    bool float_register;
};

struct kind_access {
    uint16_t kind;
    access_shape shape;
};

constexpr kind_access KIND_ACCESSES[] = {
    {INSN_LB, {1, true, false, false}},  {INSN_LH, {2, true, false, false}},  {INSN_LW, {4, false, false, false}},
    {INSN_LBU, {1, false, false, false}}, {INSN_LHU, {2, false, false, false}}, {INSN_SB, {1, false, true, false}},
    {INSN_SH, {2, false, true, false}},  {INSN_SW, {4, false, true, false}},  {INSN_FLW, {4, false, false, true}},
    {INSN_FSW, {4, false, true, true}},
};

constexpr std::array<access_shape, INSN_KIND_COUNT> access_table() {
    std::array<access_shape, INSN_KIND_COUNT> table{};
    for (const kind_access &k : KIND_ACCESSES) table[k.kind] = k.shape;
    return table;
}
constexpr std::array<access_shape, INSN_KIND_COUNT> ACCESS_OF = access_table();

// The rounded float kinds the host's SSE unit computes where it stands in
// (fp32_host.h): the SSE instruction, and the signs flipped of the product
// and of the addend for the multiply-adds (whose instruction is the fused
// one).
struct host_float {
    asmjit::InstId inst;  // 0: not a kind the host computes
    bool fused;
    uint32_t product_flip, addend_flip;
};

constexpr host_float host_float_of(uint16_t kind) {
    switch (kind) {
    case INSN_FADDS: return {x86::Inst::kIdAddss, false, 0, 0};
    case INSN_FSUBS: return {x86::Inst::kIdSubss, false, 0, 0};
    case INSN_FMULS: return {x86::Inst::kIdMulss, false, 0, 0};
    case INSN_FDIVS: return {x86::Inst::kIdDivss, false, 0, 0};
    case INSN_FSQRTS: return {x86::Inst::kIdSqrtss, false, 0, 0};
    case INSN_FMADDS: return {x86::Inst::kIdVfmadd231ss, true, 0, 0};
    case INSN_FMSUBS: return {x86::Inst::kIdVfmadd231ss, true, 0, FP32_SIGN_BIT};
    case INSN_FNMSUBS: return {x86::Inst::kIdVfmadd231ss, true, FP32_SIGN_BIT, 0};
    case INSN_FNMADDS: return {x86::Inst::kIdVfmadd231ss, true, FP32_SIGN_BIT, FP32_SIGN_BIT};
    default: return {0, false, 0, 0};
    }
}

// The register files of each float kind's shape; -1 for the other kinds.
template <typename Shape>
constexpr int8_t float_files_of() {
    if constexpr (requires { Shape::files; }) return int8_t(Shape::files);
    return -1;
}
#define FLOAT_FILES_KIND(e, name, shape, ending, links, carry, prop) float_files_of<shape>(),
#define FLOAT_FILES_HOLE(e) -1,
constexpr int8_t KIND_FLOAT_FILES[INSN_KIND_COUNT] = {INSN_KINDS(FLOAT_FILES_KIND, FLOAT_FILES_HOLE)};
#undef FLOAT_FILES_KIND
#undef FLOAT_FILES_HOLE

// Kinds whose records run, compiled, by a call of their own handler on a
// copy of the record (below): the float arithmetic, exactly as the
// interpreter computes it.
constexpr bool runs_as_subroutine(uint16_t kind) { return KIND_FLOAT_FILES[kind] >= 0; }

// ---- the records as the compiler sees them ----

// One record of the block: its handler (the first record's from the block),
// the kind of the operation it carries (else nop), its guest address, the
// instructions counted before it in the block and those it stands for.
struct jit_record {
    const exec_record *r;
    insn_handler handler;
    uint16_t carried;
    uint32_t pc;
    uint32_t cycles;
    uint32_t length;
};

// The carried operation's kind: the one whose carrying handler the record runs.
uint16_t carried_kind(const exec_record *r, insn_handler handler) {
    if (handler == handler_table[r->opcode] || kind_has_members[r->opcode]) return INSN_NOP;
    for (uint16_t kind = 0; kind < INSN_KIND_COUNT; kind++)
        if (carrying_handler(kind, r->opcode) == handler) return kind;
    return INSN_RESERVED_98;  // a handler the compiler does not know
}

// Instructions a record stands for.
uint32_t record_length(const exec_record *r, uint16_t carried) {
    if (carried != INSN_NOP) return carried_length(carried) + 1;
    if (kind_has_members[r->opcode]) return uint32_t(r->imm_extra);
    if (r->opcode >= INSN_FUSE1) return 2;
    return 1;
}

std::vector<jit_record> block_records(const block *b) {
    std::vector<jit_record> records;
    uint32_t pc = b->start_pc, cycles = 0;
    for (const exec_record *r = b->first_exec;; r += exec_slots(r)) {
        const insn_handler handler = r == b->first_exec ? b->entry_handler : r->handler;
        const uint16_t carried = carried_kind(r, handler);
        const uint32_t length = record_length(r, carried);
        records.push_back({r, handler, carried, pc, cycles, length});
        pc += 4 * length;
        cycles += length;
        if (r->last) return records;
    }
}

// ---- the emitter ----

// Guest registers that live in host registers while compiled code runs,
// chosen for the blocks compiled together: loaded on entry from the
// interpreter, stored back on every way out, and left in place from one
// compiled block into the next that holds the same. The remaining registers
// stay in the hart. The common set, the most used ones of compiled RISC-V
// code, keeps its place in every set that has them.
constexpr std::array<uint8_t, JIT_HELD_REGISTERS> COMMON_HELD = {10, 11, 12, 13, 14, 15, 2, 8, 1, 9};  // a0-a5, sp, s0, ra, s1
const x86::Gp HELD_HOST[JIT_HELD_REGISTERS] = {x86::ebx,  x86::ebp,  x86::r12d, x86::r13d, x86::r14d,
                                               x86::r15d, x86::r10d, x86::esi,  x86::r9d,  x86::r11d};
// The held host registers a call does not keep.
const x86::Gp CALL_CLOBBERED_HELD[] = {x86::r10, x86::rsi, x86::r9, x86::r11};
// The host registers a compiled block saves for its caller.
const x86::Gp SAVED[] = {x86::rbx, x86::rbp, x86::r12, x86::r13, x86::r14, x86::r15};
// A compiled block's entry, its prologue, lies apart from its code, after
// the region's blocks, so that code running on from block to block runs on
// in few cache lines. The entry is preceded by the address where compiled
// code goes on into the block and by the id of the set it holds; where its
// loads begin is for code that holds other registers and has stored them.
constexpr int32_t INNER_ADDRESS_OFFSET = -12;
constexpr size_t RELOAD_OFFSET = 14;
constexpr int32_t HELD_ID_OFFSET = -4;

std::array<int8_t, 32> held_slots(const std::array<uint8_t, JIT_HELD_REGISTERS> &guest) {
    std::array<int8_t, 32> slots{};
    slots.fill(-1);
    for (size_t i = 0; i < guest.size(); i++) slots[guest[i]] = int8_t(i);
    return slots;
}

// Float kinds that read an integer register (rs1) or write one (rd).
constexpr bool float_reads_x(uint16_t kind) { return KIND_FLOAT_FILES[kind] == FLOAT_X_TO_F; }
constexpr bool float_writes_x(uint16_t kind) { return KIND_FLOAT_FILES[kind] == FLOAT_F_TO_X; }

// Counts the integer registers a record names (a field a kind leaves
// unused may add to a count: the choice is a matter of speed only).
void count_named(const jit_record &rec, std::array<uint32_t, 32> *named) {
    const exec_record *r = rec.r;
    auto name = [&](uint32_t reg) { (*named)[reg & 31]++; };
    if (rec.carried != INSN_NOP && rec.carried != INSN_RESERVED_98) {
        name(r->carried_rd);
        name(r->carried_rs1);
    }
    if (kind_has_members[r->opcode]) {
        const group_entry *members = exec_group_of(r);
        for (uint32_t i = 0; i < uint32_t(r->imm_extra); i++) {
            name(members[i].rd);
            name(members[i].rs1);
            name(members[i].rs2);
        }
        return;
    }
    const uint16_t kind = r->opcode;
    if (kind == INSN_FLW || kind == INSN_FSW) return name(r->rs1);
    if (runs_as_subroutine(kind)) {
        if (float_reads_x(kind)) name(r->rs1);
        if (float_writes_x(kind)) name(r->rd);
        return;
    }
    name(r->rd);
    name(r->rs1);
    name(r->rs2);
}

// A way out of the compiled code into the interpreter: the record's handler
// (or for a run's member, the run's general form resuming at that member)
// with the count and address it starts from.
struct jit_exit {
    Label label;
    const exec_record *r;
    insn_handler handler;
    uint32_t pc;
    uint32_t cycles;
    int32_t run_resume;  // the member a run's general form resumes at, else -1
    bool restore_mxcsr;  // the guest's rounding mode is loaded there
};

// What MXCSR holds at a point of the compiled code: the process's control
// word, the control of one of the four modes SSE has, or the control of the
// dynamic mode in fcsr (the process's where SSE lacks that mode). A run of
// float operations loads it once; every way out restores the process's.
constexpr int MXCSR_PROCESS = -1;
constexpr int MXCSR_DYNAMIC = RM_DYNAMIC;

// The second source of an operation: a register or an immediate.
struct operand {
    bool immediate;
    uint32_t value;  // the immediate, or the register number
};

// A store that lies at or above the watched range, checked out of line.
struct jit_store_above {
    Label label, back, slow;
    x86::Gp at;  // the address
    uint8_t bytes;
};

struct emitter {
    x86::Assembler &a;
    const rv_state *rv;
    jit_code_range cache;
    const jit_region &region;
    const jit_held &held = region.held;
    const ram_window window = rv->ram;
    const std::array<int8_t, 32> slot = held_slots(held.guest);
    std::vector<jit_exit> exits{};
    std::vector<jit_store_above> stores_above{};
    int mxcsr = MXCSR_PROCESS;

    x86::Mem x(uint32_t reg) const { return x86::dword_ptr(RV, int32_t(offsetof(rv_state, X) + 4 * reg)); }
    x86::Mem f(uint32_t reg) const { return x86::dword_ptr(RV, int32_t(offsetof(rv_state, F) + 4 * reg)); }
    x86::Mem hart32(size_t offset) const { return x86::dword_ptr(RV, int32_t(offset)); }
    bool holds(uint32_t reg) const { return slot[reg] >= 0; }
    x86::Gp host(uint32_t reg) const { return HELD_HOST[slot[reg]]; }

    // X[reg] as a source operand: 0, a host register or the hart's cell.
    asmjit::Operand src(uint32_t reg) const {
        if (reg == 0) return Imm(0);
        if (holds(reg)) return host(reg);
        return x(reg);
    }
    void load_x(const x86::Gp &to, uint32_t reg) {
        if (reg == 0) a.xor_(to, to);
        else if (holds(reg)) a.mov(to, host(reg));
        else a.mov(to, x(reg));
    }
    void store_x(uint32_t reg, const x86::Gp &from) {
        if (reg == 0) return;
        if (holds(reg)) a.mov(host(reg), from);
        else a.mov(x(reg), from);
    }
    void store_x(uint32_t reg, uint32_t value) {
        if (reg == 0) return;
        if (holds(reg)) a.mov(host(reg), Imm(value));
        else a.mov(x(reg), Imm(value));
    }
    void add_x(uint32_t reg, int32_t value) {
        if (reg == 0) return;
        if (holds(reg)) a.add(host(reg), Imm(value));
        else a.add(x(reg), Imm(value));
    }

    void add_cycles(uint32_t n) {
        if (n) a.add(CYCLE, Imm(n));
    }

    // ---- entry and the ways out ----

    // A block's inner address and the id of the held set, then its entry:
    // saves the caller's registers, loads the held guest registers, tests
    // the window and goes on into the block's code (or hands the block to
    // its records at `other`); the stack stays aligned for calls.
    void prologue(const jit_region_block &b, const Label &other) {
        while ((a.offset() - HELD_ID_OFFSET) % 16) a.int3();
        a.embedLabel(b.inner, 8);
        a.embedUInt32(held.id);
        a.bind(b.entry);
        const size_t entry = a.offset();
        for (const x86::Gp &r : SAVED) a.push(r);
        a.sub(x86::rsp, Imm(8));
        CHECK(a.offset() - entry == RELOAD_OFFSET);
        for (size_t i = 0; i < JIT_HELD_REGISTERS; i++) a.mov(HELD_HOST[i], x(held.guest[i]));
        window_guard(other);
        a.jmp(b.inner);
    }

    void store_held() {
        for (size_t i = 0; i < JIT_HELD_REGISTERS; i++) a.mov(x(held.guest[i]), HELD_HOST[i]);
    }

    void epilogue() {
        store_held();
        a.add(x86::rsp, Imm(8));
        for (size_t i = std::size(SAVED); i-- > 0;) a.pop(SAVED[i]);
    }

    // The region's shared ways out: leaving the chain with the next address
    // in ecx, handing over to the handler in r8 of the record in rax, and
    // going on into the compiled block at r8 that holds other registers.
    void shared_exits() {
        a.bind(region.switch_to);
        store_held();
        a.add(x86::r8, Imm(RELOAD_OFFSET));
        a.jmp(x86::r8);
        a.bind(region.leave);
        epilogue();
        a.mov(x86::qword_ptr(RV, offsetof(rv_state, cycle_count)), CYCLE);
        a.mov(hart32(offsetof(rv_state, PC)), x86::ecx);
        a.mov(x86::eax, Imm(1));
        a.ret();
        a.bind(region.handoff);
        epilogue();
        a.mov(x86::rsi, x86::rax);
        a.jmp(x86::r8);
    }

    template <typename Target>
    void leave(const Target &target) {
        settle_mxcsr();
        a.mov(x86::ecx, target);
        a.jmp(region.leave);
    }

    // An exit to the interpreter, emitted after the block's code.
    Label exit_to(const jit_record &rec, int32_t run_resume = -1, insn_handler handler = nullptr,
                  uint32_t cycles_extra = 0) {
        Label l = a.newLabel();
        exits.push_back({l, rec.r, handler ? handler : rec.handler, rec.pc, rec.cycles + cycles_extra, run_resume,
                         mxcsr != MXCSR_PROCESS});
        return l;
    }

    void emit_exit(const jit_exit &e) {
        a.bind(e.label);
        if (e.restore_mxcsr) load_process_mxcsr();
        if (e.run_resume >= 0) a.mov(hart32(offsetof(rv_state, run_resume)), Imm(e.run_resume));
        add_cycles(e.cycles);
        tail_call(e.r, e.handler, e.pc);
    }

    void tail_call(const exec_record *r, insn_handler handler, uint32_t pc) {
        a.mov(x86::ecx, Imm(pc));
        a.mov(x86::rax, Imm(uintptr_t(r)));
        a.mov(x86::r8, Imm(uintptr_t(handler)));
        a.jmp(region.handoff);
    }

    static uint64_t inner_address(insn_handler compiled) {
        uint64_t at;
        std::memcpy(&at, reinterpret_cast<const uint8_t *>(compiled) + INNER_ADDRESS_OFFSET, sizeof at);
        return at;
    }
    // Whether a handler is a compiled block's that holds the same registers as this code.
    bool holds_same(insn_handler h) const {
        const auto *code = reinterpret_cast<const void *>(h);
        return cache.contains(code) && jit_held_id(code) == held.id;
    }

    // Runs the record in rax at `target` (ecx or an immediate): a compiled
    // block goes on past its prologue (after its loads where it holds other
    // registers than this code), any other handler through the hand-over.
    template <typename Target>
    void enter(const Target &target) {
        Label interpreted = a.newLabel();
        a.mov(x86::r8, x86::qword_ptr(x86::rax));
        a.cmp(x86::r8, x86::qword_ptr(region.cache_bounds));
        a.jb(interpreted);
        a.cmp(x86::r8, x86::qword_ptr(region.cache_bounds, 8));
        a.jae(interpreted);
        a.cmp(x86::dword_ptr(x86::r8, HELD_ID_OFFSET), Imm(held.id));
        a.jne(region.switch_to);
        a.jmp(x86::qword_ptr(x86::r8, INNER_ADDRESS_OFFSET));
        a.bind(interpreted);
        a.mov(x86::ecx, target);
        a.jmp(region.handoff);
    }

    // Memory of the program at p, of `bytes`: addressed from the code
    // itself where the code cache lies near enough, else through scratch.
    x86::Mem global(const void *p, uint32_t bytes, const x86::Gp &scratch) {
        const auto at = int64_t(uintptr_t(p));
        const auto begin = int64_t(cache.begin), end = int64_t(cache.begin + cache.size);
        constexpr int64_t REACH = (int64_t(1) << 31) - 4096;
        if (at - begin < REACH && begin - at < REACH && at - end < REACH && end - at < REACH)
            return x86::ptr(uint64_t(at), bytes);
        a.mov(scratch, Imm(uintptr_t(p)));
        return x86::ptr(scratch, 0, bytes);
    }

    // Leaves when the cycle count (in rdx) has reached the slice target.
    void leave_if_slice_spent(const Label &leave_here) {
        a.cmp(CYCLE, global(&slice_target, 8, x86::r8));
        a.jae(leave_here);
    }

    // Where code compiled with this block goes on into the block whose
    // first record is `first`; null for a block compiled apart.
    const Label *region_inner(const exec_record *first) const {
        for (const jit_region_block &r : region.blocks)
            if (r.b->first_exec == first) return &r.inner;
        return nullptr;
    }

    // Follows the link stored at `link` into another block unless it is
    // unset or the slice is spent (then leaves): chain_follow_or_leave. A
    // link already set to a block compiled with this one, or before it with
    // the same registers held, goes on in that block's code: code once
    // compiled lasts as long as this code does. Any other link is followed
    // as it stands when the code runs.
    void follow_or_leave(exec_record *const *link, uint32_t target, uint32_t cycles) {
        settle_mxcsr();
        Label leave_here = a.newLabel();
        add_cycles(cycles);
        const exec_record *known = *link;
        const Label *direct = known ? region_inner(known) : nullptr;
        if (direct || (known && holds_same(known->handler))) {
            leave_if_slice_spent(leave_here);
            a.mov(global(&prev_pc, 4, x86::r8), Imm(target));
            if (direct) a.jmp(*direct);
            else a.jmp(Imm(inner_address(known->handler)));
        } else {
            a.mov(x86::rax, Imm(uintptr_t(link)));
            a.mov(x86::rax, x86::qword_ptr(x86::rax));
            a.test(x86::rax, x86::rax);
            a.jz(leave_here);
            leave_if_slice_spent(leave_here);
            a.mov(global(&prev_pc, 4, x86::r8), Imm(target));
            enter(Imm(target));
        }
        a.bind(leave_here);
        leave(Imm(target));
    }

    // Ends as a conditional branch on the flags' condition with both links,
    // each side recording its outcome in prev_taken.
    void branch_end(x86::CondCode taken, const exec_record *r, uint32_t target, uint32_t fall, uint32_t cycles) {
        exec_links *links = exec_links_of(r);
        Label taken_label = a.newLabel();
        settle_mxcsr();
        a.j(taken, taken_label);
        a.mov(global(&prev_taken, 1, x86::r8), Imm(0));
        follow_or_leave(&links->fallthrough, fall, cycles);
        a.bind(taken_label);
        a.mov(global(&prev_taken, 1, x86::r8), Imm(1));
        follow_or_leave(&links->taken, target, cycles);
    }

    // The end of a block whose last record does not transfer control: the
    // taken link of a cut block, else leave (chain_block_end).
    void sequential_end(const exec_record *r, uint32_t next_pc, uint32_t cycles) {
        if (insn_is_block_ending(r->opcode)) {
            add_cycles(cycles);
            return leave(Imm(next_pc));
        }
        follow_or_leave(&exec_links_of(r)->taken, next_pc, cycles);
    }

    // ---- operations ----

    // The x86 instruction of the operations that are one: add, sub, the
    // bitwise ones and the shifts; 0 for the others.
    static asmjit::InstId one_instruction(jit_operation op) {
        switch (op) {
        case OP_ADD: return x86::Inst::kIdAdd;
        case OP_SUB: return x86::Inst::kIdSub;
        case OP_XOR: return x86::Inst::kIdXor;
        case OP_OR: return x86::Inst::kIdOr;
        case OP_AND: return x86::Inst::kIdAnd;
        case OP_SLL: return x86::Inst::kIdShl;
        case OP_SRL: return x86::Inst::kIdShr;
        case OP_SRA: return x86::Inst::kIdSar;
        default: return 0;
        }
    }
    static bool is_shift(jit_operation op) { return op == OP_SLL || op == OP_SRL || op == OP_SRA; }

    // to = to op second for an operation that is one instruction (a shift's
    // count an immediate, or X[rs2] in cl); one of an immediate 0 that leaves
    // `to` as it is emits nothing.
    void apply(jit_operation op, const asmjit::Operand &to, operand second) {
        if (second.immediate && second.value == 0 && op != OP_AND) return;
        if (is_shift(op) && second.immediate) {
            a.emit(one_instruction(op), to, Imm(second.value & 31));
        } else if (is_shift(op)) {
            load_x(x86::ecx, second.value);
            a.emit(one_instruction(op), to, x86::cl);
        } else {
            a.emit(one_instruction(op), to, second.immediate ? asmjit::Operand(Imm(int32_t(second.value))) : src(second.value));
        }
    }

    // An operation that one instruction computes in its destination: no
    // shift by a register, which needs cl.
    static bool in_one(jit_operation op, operand second) {
        return one_instruction(op) && (!is_shift(op) || second.immediate);
    }

    // eax = X[reg] op second; false for a kind that is no operation.
    bool operation(jit_operation op, uint32_t rs1, operand second) {
        const asmjit::Operand second_src = second.immediate ? asmjit::Operand(Imm(int32_t(second.value))) : src(second.value);
        if (op == OP_CONST) {
            a.mov(x86::eax, Imm(int32_t(second.value)));
            return true;
        }
        load_x(x86::eax, rs1);
        if (one_instruction(op)) {
            apply(op, x86::eax, second);
            return true;
        }
        switch (op) {
        case OP_SLT:
        case OP_SLTU:
            a.emit(x86::Inst::kIdCmp, x86::eax, second_src);
            a.set(op == OP_SLT ? x86::CondCode::kL : x86::CondCode::kB, x86::al);
            a.movzx(x86::eax, x86::al);
            break;
        case OP_MUL:
            if (second.immediate) a.imul(x86::eax, x86::eax, Imm(int32_t(second.value)));
            else if (second.value == 0) a.xor_(x86::eax, x86::eax);
            else a.emit(x86::Inst::kIdImul, x86::eax, second_src);
            break;
        case OP_MULH:
        case OP_MULHSU:
        case OP_MULHU: multiply_high(op, second.value); break;
        case OP_DIV:
        case OP_DIVU:
        case OP_REM:
        case OP_REMU: divide(op, second.value); break;
        default: return false;
        }
        return true;
    }

    // The high word of the 64-bit product of eax and X[rs2], the operands
    // extended by kind.
    void multiply_high(jit_operation op, uint32_t rs2) {
        if (op != OP_MULHU) a.movsxd(x86::rax, x86::eax);
        load_x(x86::ecx, rs2);
        if (op == OP_MULH) a.movsxd(x86::rcx, x86::ecx);
        a.imul(x86::rax, x86::rcx);
        a.shr(x86::rax, Imm(32));
    }

    // Division of eax by X[rs2] with the fixed results for a zero divisor
    // and the overflow; rdx, which the division takes, waits in r8.
    void divide(jit_operation op, uint32_t rs2) {
        const bool is_signed = op == OP_DIV || op == OP_REM;
        const bool remainder = op == OP_REM || op == OP_REMU;
        Label by_zero = a.newLabel(), done = a.newLabel(), compute = a.newLabel();
        a.mov(x86::r8, CYCLE);
        load_x(x86::ecx, rs2);
        a.test(x86::ecx, x86::ecx);
        a.jz(by_zero);
        if (is_signed) {
            // 0x80000000 / -1: the quotient is the dividend, the remainder 0.
            a.cmp(x86::ecx, Imm(-1));
            a.jne(compute);
            a.cmp(x86::eax, Imm(int32_t(MULDIV_INT_MIN)));
            a.jne(compute);
            if (remainder) a.xor_(x86::eax, x86::eax);
            a.jmp(done);
        }
        a.bind(compute);
        if (is_signed) {
            a.cdq();
            a.idiv(x86::ecx);
        } else {
            a.xor_(x86::edx, x86::edx);
            a.div(x86::ecx);
        }
        if (remainder) a.mov(x86::eax, x86::edx);
        a.jmp(done);
        a.bind(by_zero);
        // The quotient is all ones; the remainder the dividend, in eax already.
        if (!remainder) a.mov(x86::eax, Imm(-1));
        a.bind(done);
        a.mov(CYCLE, x86::r8);
    }

    // X[rd] = X[rs1] op second.
    bool operation_into(jit_operation op, uint32_t rd, uint32_t rs1, operand second) {
        if (in_place(op, rd, rs1, second) || in_hart(op, rd, rs1, second)) return true;
        if (!operation(op, rs1, second)) return false;
        store_x(rd, x86::eax);
        return true;
    }

    // The simple operations of a register with itself and an immediate or a
    // held register, into a destination left in the hart: computed there.
    bool in_hart(jit_operation op, uint32_t rd, uint32_t rs1, operand second) {
        if (rd == 0 || holds(rd) || rd != rs1 || !in_one(op, second)) return false;
        if (!second.immediate && second.value != 0 && !holds(second.value)) return false;
        apply(op, x(rd), second);
        return true;
    }

    // The simple operations into a destination held in a host register,
    // computed there; false where the operation needs eax (or its second
    // source is the destination, about to be overwritten).
    bool in_place(jit_operation op, uint32_t rd, uint32_t rs1, operand second) {
        if (rd == 0 || !holds(rd) || !(op == OP_CONST || in_one(op, second))) return false;
        if (!second.immediate && second.value == rd && rs1 != rd) return false;
        const x86::Gp to = host(rd);
        if (op == OP_CONST) {
            a.mov(to, Imm(int32_t(second.value)));
            return true;
        }
        // A move (addi, ori or xori of 0) is the load alone.
        if (rs1 != rd) load_x(to, rs1);
        apply(op, to, second);
        return true;
    }

    // ---- memory ----

    x86::Mem window32(size_t field) const { return hart32(offsetof(rv_state, ram) + field); }
    x86::Mem window64(size_t field) const { return x86::qword_ptr(RV, int32_t(offsetof(rv_state, ram) + field)); }

    // The code serves the accesses of the RAM window the hart had when it
    // was compiled, whose bounds it holds as constants; entered with another
    // (a debugger's watchpoints, a test's memory), it leaves the block to
    // its records. Code goes on into other compiled code only while it runs,
    // which leaves the window as it is.
    void window_guard(const Label &other) {
        static_assert(offsetof(ram_window, watch_base) == offsetof(ram_window, size) + 4, "size, then watch_base");
        a.mov(x86::rax, Imm(uintptr_t(window.base)));
        a.cmp(window64(offsetof(ram_window, base)), x86::rax);
        a.jne(other);
        a.mov(x86::rax, Imm(uint64_t(window.size) | uint64_t(window.watch_base) << 32));
        a.cmp(window64(offsetof(ram_window, size)), x86::rax);
        a.jne(other);
        a.cmp(window32(offsetof(ram_window, watch_size)), Imm(window.watch_size));
        a.jne(other);
    }

    // Checks the access of shape s at the address in `at` and leaves for
    // `slow` when the RAM window (the one the code was compiled for) cannot
    // take it; r8 then holds the window's base. Where the access's last byte cannot wrap past the top of the
    // address space (a byte, or an aligned access) it is compared alone.
    // A store ending below the watched range is the common case; one that
    // does not is checked against the range out of line (a watched range
    // lies below the top of the address space).
    void access_checks(const access_shape &s, const Label &slow, const x86::Gp &at) {
        const bool aligned = !rv->attr->misaligned_ok && s.bytes > 1;
        if (aligned) {
            a.test(at.r8(), Imm(s.bytes - 1));
            a.jnz(slow);
        }
        const jit_store_above above{a.newLabel(), a.newLabel(), slow, at, s.bytes};
        if (s.bytes == 1 || aligned) {
            x86::Gp last = at.r32();
            if (s.bytes > 1) {
                a.lea(x86::ecx, x86::ptr(at, s.bytes - 1));
                last = x86::ecx;
            }
            a.cmp(last, Imm(window.size));
            a.jae(slow);
            if (s.store) {
                a.cmp(last, Imm(window.watch_base));
                a.jae(above.label);
            }
        } else {
            a.lea(x86::rcx, x86::ptr(at, s.bytes));
            a.mov(x86::r8d, Imm(window.size));
            a.cmp(x86::rcx, x86::r8);
            a.ja(slow);
            if (s.store) {
                a.cmp(x86::ecx, Imm(window.watch_base));
                a.ja(above.label);
            }
        }
        if (s.store) {
            a.bind(above.back);
            stores_above.push_back(above);
        }
        a.mov(x86::r8, Imm(uintptr_t(window.base)));
    }

    // Clear of the watched range: one unsigned compare, as ram_takes_store.
    void emit_store_above(const jit_store_above &s) {
        a.bind(s.label);
        a.lea(x86::ecx, x86::ptr(s.at, s.bytes - 1));
        a.sub(x86::ecx, Imm(window.watch_base));
        a.cmp(x86::ecx, Imm(window.watch_size + (s.bytes - 1u)));
        a.jb(s.slow);
        a.jmp(s.back);
    }

    // The access at the address in `at`, checked: loads write X[reg] (or
    // F[reg]), stores take it.
    void access(const access_shape &s, uint32_t reg, const Label &slow, const x86::Gp &at) {
        access_checks(s, slow, at);
        const x86::Mem cell = x86::ptr(x86::r8, at, 0, 0, s.bytes);
        if (s.store) {
            store_value(s, reg, cell);
            return;
        }
        // Straight into the destination where it is a host register.
        const bool direct = !s.float_register && reg != 0 && holds(reg);
        const x86::Gp to = direct ? host(reg) : x86::Gp(x86::ecx);
        if (s.bytes == 4) a.mov(to, cell);
        else if (s.is_signed) a.movsx(to, cell);
        else a.movzx(to, cell);
        if (s.float_register) a.mov(f(reg), x86::ecx);
        else if (!direct) store_x(reg, x86::ecx);
    }

    // The low bytes of X[reg] (or F[reg]) into the cell: from the host
    // register that holds it, else through ecx.
    void store_value(const access_shape &s, uint32_t reg, const x86::Mem &cell) {
        x86::Gp value = x86::ecx;
        if (s.float_register) a.mov(x86::ecx, f(reg));
        else if (reg != 0 && holds(reg)) value = host(reg);
        else load_x(x86::ecx, reg);
        if (s.bytes == 1) a.mov(cell, value.r8());
        else if (s.bytes == 2) a.mov(cell, value.r16());
        else a.mov(cell, value.r32());
    }

    // X[base] + offset, zero-extended to 64 bits: the host register that
    // holds X[base] where the offset is 0 (what is written to a held
    // register clears its upper half), else rax.
    x86::Gp access_address(uint32_t base, int32_t offset) {
        if (base != 0 && holds(base)) {
            if (offset == 0) return host(base).r64();
            a.lea(x86::eax, x86::ptr(host(base).r64(), offset));
            return x86::rax;
        }
        address(base, offset);
        return x86::rax;
    }

    // eax = X[base] + offset.
    void address(uint32_t base, int32_t offset) {
        load_x(x86::eax, base);
        if (offset) a.add(x86::eax, Imm(offset));
    }

    // ---- records ----

    // The record's work and, when it is the block's last, its ending; false
    // when the compiler leaves the record to the interpreter.
    bool record(const jit_record &rec) {
        const exec_record *r = rec.r;
        const uint32_t next_pc = rec.pc + 4 * rec.length;
        const uint32_t cycles = rec.cycles + rec.length;
        if (rec.carried == INSN_RESERVED_98) return false;
        if (rec.carried != INSN_NOP) return carrying(rec);
        const uint16_t kind = r->opcode;
        if (operation_of(kind) != OP_NONE) {
            const bool immediate = immediate_operand(kind);
            operation_into(operation_of(kind), r->rd, r->rs1,
                           {immediate, immediate ? uint32_t(r->imm) : r->rs2});
            return next(r, next_pc, cycles);
        }
        if (ACCESS_OF[kind].bytes) {
            const x86::Gp at = access_address(r->rs1, r->imm);
            access(ACCESS_OF[kind], ACCESS_OF[kind].store ? r->rs2 : r->rd, exit_to(rec), at);
            return next(r, next_pc, cycles);
        }
        if (host_float_of(kind).inst) {
            rounded_on_host(rec, host_float_of(kind));
            return next(r, next_pc, cycles);
        }
        if (sign_injection(kind, r) || compare(kind, r, rec) || float_move(kind, r)) return next(r, next_pc, cycles);
        if (runs_as_subroutine(kind)) {
            subroutine(rec);
            return next(r, next_pc, cycles);
        }
        switch (kind) {
        case INSN_NOP: return next(r, next_pc, cycles);
        case INSN_AUIPC:
            store_x(r->rd, rec.pc + uint32_t(r->imm));
            return next(r, next_pc, cycles);
        case INSN_JAL: return jal(rec);
        case INSN_JALR: return jalr(rec);
        default:
            if (kind_conditions[kind]) return branch(rec, kind, rec.pc, rec.pc + uint32_t(r->imm), cycles);
            return fused(rec, next_pc, cycles);
        }
    }

    // The ending of a record with the sequential ending: nothing inside the
    // block (the next record's code follows), the block's end on the last.
    bool next(const exec_record *r, uint32_t next_pc, uint32_t cycles) {
        if (r->last) sequential_end(r, next_pc, cycles);
        return true;
    }

    // The ending of the fused records: never a link.
    bool next_in_block(const exec_record *r, uint32_t next_pc, uint32_t cycles) {
        if (r->last) {
            add_cycles(cycles);
            leave(Imm(next_pc));
        }
        return true;
    }

    // The flags of X[rs1] - X[rs2].
    void compare_x(uint32_t rs1, uint32_t rs2) {
        if (rs1 == 0 || !holds(rs1)) {
            load_x(x86::eax, rs1);
            a.emit(x86::Inst::kIdCmp, x86::eax, src(rs2));
        } else if (rs2 == 0) {
            a.test(host(rs1), host(rs1));
        } else {
            a.emit(x86::Inst::kIdCmp, host(rs1), src(rs2));
        }
    }

    // A branch of `kind` on X[rs1], X[rs2] at branch_pc, taken to target.
    // A misaligned target is the interpreter's to trap.
    bool branch(const jit_record &rec, uint16_t kind, uint32_t branch_pc, uint32_t target, uint32_t cycles) {
        x86::CondCode taken;
        if ((target & 3) || !condition_code_of(kind, &taken)) return false;
        const exec_record *r = rec.r;
        compare_x(r->rs1, r->rs2);
        branch_end(taken, r, target, branch_pc + 4, cycles);
        return true;
    }

    bool jal(const jit_record &rec) {
        const exec_record *r = rec.r;
        const uint32_t target = rec.pc + uint32_t(r->imm);
        if (target & 3) return false;
        store_x(r->rd, rec.pc + 4);
        follow_or_leave(&exec_links_of(r)->taken, target, rec.cycles + 1);
        return true;
    }

    // The target cache only; a target missing from it, or misaligned, is the
    // interpreter's (which looks in the block map and fills the cache).
    bool jalr(const jit_record &rec) {
        const exec_record *r = rec.r;
        settle_mxcsr();
        const Label slow = exit_to(rec);
        Label leave_here = a.newLabel();
        address(r->rs1, r->imm);
        a.and_(x86::eax, Imm(~1));
        a.test(x86::al, Imm(3));
        a.jnz(slow);
        a.mov(x86::ecx, x86::eax);
        a.shr(x86::eax, Imm(2));
        a.and_(x86::eax, Imm(JUMP_CACHE_SLOTS - 1));
        a.mov(x86::r8, Imm(uintptr_t(exec_links_of(r)->jump_cache)));
        a.cmp(x86::ecx, x86::ptr(x86::r8, x86::rax, 2, offsetof(jump_cache, tag), 4));
        a.jne(slow);
        a.mov(x86::rax, x86::ptr(x86::r8, x86::rax, 3, offsetof(jump_cache, target), 8));
        a.test(x86::rax, x86::rax);
        a.jz(slow);
        store_x(r->rd, rec.pc + 4);
        add_cycles(rec.cycles + 1);
        leave_if_slice_spent(leave_here);
        enter(x86::ecx);
        a.bind(leave_here);
        leave(x86::ecx);
        return true;
    }

    // A record that carries the operation before it.
    bool carrying(const jit_record &rec) {
        const exec_record *r = rec.r;
        const uint32_t carried_instructions = rec.length - 1;
        const uint32_t own_pc = rec.pc + 4 * carried_instructions;
        const uint32_t cycles = rec.cycles + rec.length;
        const bool loads = ACCESS_OF[rec.carried].bytes != 0;
        if (insn_is_conditional_branch(r->opcode) && ((rec.pc + uint32_t(r->imm)) & 3)) return false;
        if (!loads && carried_operation(rec.carried) == OP_NONE) return false;
        if (loads) {
            const x86::Gp at = access_address(r->carried_rs1, r->imm_extra);
            access(ACCESS_OF[rec.carried], r->carried_rd, exit_to(rec), at);
        } else {
            operation_into(carried_operation(rec.carried), r->carried_rd, r->carried_rs1,
                           {immediate_operand(rec.carried), uint32_t(r->imm_extra)});
        }
        if (insn_is_conditional_branch(r->opcode))
            return branch(rec, r->opcode, own_pc, rec.pc + uint32_t(r->imm), cycles);
        const bool own_immediate = immediate_operand(r->opcode);
        operation_into(operation_of(r->opcode), r->rd, r->rs1, {own_immediate, own_immediate ? uint32_t(r->imm) : r->rs2});
        return next(r, rec.pc + 4 * rec.length, cycles);
    }

    // The fused kinds.
    bool fused(const jit_record &rec, uint32_t next_pc, uint32_t cycles) {
        const exec_record *r = rec.r;
        const group_entry *members = exec_group_of(r);
        const uint32_t n = uint32_t(r->imm_extra);
        switch (r->opcode) {
        case INSN_FUSE1:
        case INSN_FUSE5:
        case INSN_FUSE7:
            for (uint32_t i = 0; i < n; i++) {
                const group_entry &e = members[i];
                const jit_operation op = r->opcode == INSN_FUSE1 ? OP_CONST : operation_of(e.opcode);
                operation_into(op, e.rd, e.rs1, {true, uint32_t(e.imm)});
            }
            return next_in_block(r, next_pc, cycles);
        case INSN_FUSE3:
        case INSN_FUSE4: return access_run(rec, next_pc, cycles);
        case INSN_FUSE2:
            store_x(r->rd, uint32_t(r->imm));
            load_x(x86::eax, r->rs1);
            a.add(x86::eax, Imm(r->imm));
            store_x(r->rs2, x86::eax);
            return next_in_block(r, next_pc, cycles);
        case INSN_FUSE8:
            store_x(r->rd, uint32_t(r->imm) + uint32_t(r->imm_extra));
            return next_in_block(r, next_pc, cycles);
        case INSN_FUSE9:
        case INSN_FUSE10: {
            // The access at the constant, checked before the lui's write.
            const bool store = r->opcode == INSN_FUSE10;
            a.mov(x86::eax, Imm(uint32_t(r->imm) + uint32_t(r->imm_extra)));
            const Label slow = exit_to(rec);
            access_checks(ACCESS_OF[store ? INSN_SW : INSN_LW], slow, x86::rax);
            store_x(r->rd, uint32_t(r->imm));
            const x86::Mem at = x86::ptr(x86::r8, x86::rax, 0, 0, 4);
            if (store) {
                load_x(x86::ecx, r->rs1);
                a.mov(at, x86::ecx);
            } else {
                a.mov(x86::ecx, at);
                store_x(r->rs2, x86::ecx);
            }
            return next_in_block(r, next_pc, cycles);
        }
        case INSN_FUSE11: {
            const x86::Gp at = access_address(r->rs1, r->imm);
            access(ACCESS_OF[INSN_LW], r->rd, exit_to(rec), at);
            add_x(r->rs1, r->imm_extra);
            return next_in_block(r, next_pc, cycles);
        }
        case INSN_FUSE12: {
            const uint32_t target = rec.pc + 4 + uint32_t(r->imm_extra);
            if (target & 3) return false;
            load_x(x86::eax, r->rs1);
            a.add(x86::eax, Imm(r->imm));
            store_x(r->rd, x86::eax);
            a.test(x86::eax, x86::eax);
            branch_end(x86::CondCode::kNE, r, target, rec.pc + 8, cycles);
            return true;
        }
        default: return false;
        }
    }

    // A run of sw or lw: each member checked; at the first the window cannot
    // take, the run's general form resumes at that member with the whole run
    // counted, as the RAM form of the interpreter hands it on.
    bool access_run(const jit_record &rec, uint32_t next_pc, uint32_t cycles) {
        const exec_record *r = rec.r;
        const bool store = r->opcode == INSN_FUSE3;
        const insn_handler general =
            store ? exec_access_run<sw_member, 0, false> : exec_access_run<lw_member, 0, false>;
        const group_entry *members = exec_group_of(r);
        for (uint32_t i = 0; i < uint32_t(r->imm_extra); i++) {
            const group_entry &e = members[i];
            const x86::Gp at = access_address(e.rs1, e.imm);
            access(ACCESS_OF[store ? INSN_SW : INSN_LW], store ? e.rs2 : e.rd, exit_to(rec, int32_t(i), general, rec.length),
                   at);
        }
        return next_in_block(r, next_pc, cycles);
    }

    // ---- MXCSR ----

    void load_process_mxcsr() {
        a.ldmxcsr(global(&fp32_host_process_control, 4, x86::r8));
    }
    void settle_mxcsr() {
        if (mxcsr != MXCSR_PROCESS) load_process_mxcsr();
        mxcsr = MXCSR_PROCESS;
    }
    // Jumps to `lacking` where SSE lacks the dynamic mode as float_mode
    // takes it from fcsr: a mode of 4 or more, from any of the bits above
    // the two lowest of the byte it takes, but the bit it drops.
    void dynamic_mode(const Label &lacking) {
        constexpr uint32_t ABOVE_SSE_MODES = (0xFFu & ~uint32_t(DYNAMIC_MODE_DROPPED_BIT) & ~(FP32_HOST_MODES - 1u)) << FRM_SHIFT;
        static_assert(FP32_HOST_MODES == 4, "the four modes are the two lowest bits");
        a.test(hart32(offsetof(rv_state, fcsr)), Imm(ABOVE_SSE_MODES));
        a.jnz(lacking);
    }
    // Loads the control of the dynamic mode where SSE has it; else jumps
    // to `lacking` with MXCSR unchanged.
    void load_dynamic_mxcsr(const Label &lacking) {
        dynamic_mode(lacking);
        a.mov(x86::ecx, hart32(offsetof(rv_state, fcsr)));
        a.shr(x86::ecx, Imm(FRM_SHIFT));
        a.and_(x86::ecx, Imm(FP32_HOST_MODES - 1));
        a.lea(x86::r8, x86::ptr(region.controls));
        a.ldmxcsr(x86::ptr(x86::r8, x86::rcx, 2));
    }
    // Brings MXCSR to `state` from the process's control word.
    void establish_mxcsr(int state) {
        if (state == MXCSR_DYNAMIC) {
            Label lacking = a.newLabel();
            load_dynamic_mxcsr(lacking);
            a.bind(lacking);
        } else if (state != MXCSR_PROCESS) {
            a.ldmxcsr(x86::ptr(region.controls, 4 * state));
        }
        mxcsr = state;
    }

    // The record's handler on the way off an inline path: with the process's
    // control word, then MXCSR as the inline path leaves it.
    void slow_path(const jit_record &rec, int state_after) {
        load_process_mxcsr();
        call_handler(rec);
        establish_mxcsr(state_after);
    }

    // A rounded kind on the host, under the conditions of fp32_host_try:
    // the host enabled (and for the multiply-adds, FMA), a rounding mode SSE
    // has, inexact accrued, and a result that stands; anything else goes to
    // the record's handler, which computes it as the interpreter does.
    void rounded_on_host(const jit_record &rec, const host_float &op) {
        const exec_record *r = rec.r;
        if (r->rm != RM_DYNAMIC && r->rm >= FP32_HOST_MODES) return subroutine(rec);
        Label slow = a.newLabel(), done = a.newLabel(), stands = a.newLabel();
        a.cmp(global(&fp32_host_enabled, 1, x86::r8), Imm(0));
        a.je(slow);
        if (op.fused) {
            a.cmp(global(&fp32_host_has_fma, 1, x86::r8), Imm(0));
            a.je(slow);
        }
        a.test(x86::byte_ptr(RV, offsetof(rv_state, fcsr)), Imm(FP_FLAG_INEXACT));
        a.jz(slow);
        const int state = r->rm;
        if (mxcsr != state) {
            if (state == MXCSR_DYNAMIC) load_dynamic_mxcsr(slow);
            else a.ldmxcsr(x86::ptr(region.controls, 4 * state));
        } else if (state == MXCSR_DYNAMIC) {
            // Loaded already where SSE has the mode; else the handler's.
            dynamic_mode(slow);
        }
        mxcsr = state;
        const uint32_t rs2 = op.inst == x86::Inst::kIdSqrtss ? r->rs1 : r->rs2;
        a.mov(x86::eax, f(r->rs1));
        if (op.product_flip) a.xor_(x86::eax, Imm(int32_t(op.product_flip)));
        a.movd(x86::xmm0, x86::eax);
        if (op.fused) {
            a.mov(x86::eax, f(r->imm & 0xFF));
            if (op.addend_flip) a.xor_(x86::eax, Imm(int32_t(op.addend_flip)));
            a.movd(x86::xmm2, x86::eax);
            a.movd(x86::xmm1, f(r->rs2));
            a.vfmadd231ss(x86::xmm2, x86::xmm0, x86::xmm1);
            a.movd(x86::eax, x86::xmm2);
        } else {
            a.emit(op.inst, x86::xmm0, f(rs2));
            a.movd(x86::eax, x86::xmm0);
        }
        // Stands: a normal magnitude strictly inside the range, or a zero
        // from a zero operand.
        a.mov(x86::ecx, x86::eax);
        a.and_(x86::ecx, Imm(int32_t(FP32_MAGNITUDE)));
        a.lea(x86::r8d, x86::ptr(x86::rcx, -0x00800001));
        a.cmp(x86::r8d, Imm(0x7F7FFFFE - 0x00800001));
        a.jbe(stands);
        a.test(x86::ecx, x86::ecx);
        a.jnz(slow);
        a.mov(x86::ecx, f(r->rs1));
        a.and_(x86::ecx, Imm(int32_t(FP32_MAGNITUDE)));
        a.jz(stands);
        a.mov(x86::ecx, f(rs2));
        a.and_(x86::ecx, Imm(int32_t(FP32_MAGNITUDE)));
        a.jnz(slow);
        a.bind(stands);
        a.mov(f(r->rd), x86::eax);
        a.jmp(done);
        a.bind(slow);
        slow_path(rec, state);
        a.bind(done);
    }

    // feq, flt and fle of two numbers on the host's ordered compare, which
    // raises nothing; a NaN operand goes to the handler, which raises the
    // flags its kind raises.
    bool compare(uint16_t kind, const exec_record *r, const jit_record &rec) {
        if (kind != INSN_FEQS && kind != INSN_FLTS && kind != INSN_FLES) return false;
        Label slow = a.newLabel(), done = a.newLabel();
        for (uint32_t reg : {uint32_t(r->rs1), uint32_t(r->rs2)}) {
            a.mov(x86::eax, f(reg));
            a.and_(x86::eax, Imm(int32_t(FP32_MAGNITUDE)));
            a.cmp(x86::eax, Imm(int32_t(FP32_INFINITY)));
            a.ja(slow);
        }
        a.movd(x86::xmm0, f(r->rs1));
        a.movd(x86::xmm1, f(r->rs2));
        a.ucomiss(x86::xmm0, x86::xmm1);
        a.set(kind == INSN_FEQS ? x86::CondCode::kE : kind == INSN_FLTS ? x86::CondCode::kB : x86::CondCode::kBE, x86::al);
        a.movzx(x86::eax, x86::al);
        store_x(r->rd, x86::eax);
        a.jmp(done);
        a.bind(slow);
        slow_path(rec, mxcsr);
        if (float_writes_x(kind) && r->rd && holds(r->rd)) a.mov(host(r->rd), x(r->rd));
        a.bind(done);
        return true;
    }

    // The moves between the register files.
    bool float_move(uint16_t kind, const exec_record *r) {
        if (kind == INSN_FMVXW) {
            a.mov(x86::eax, f(r->rs1));
            store_x(r->rd, x86::eax);
            return true;
        }
        if (kind != INSN_FMVWX) return false;
        load_x(x86::eax, r->rs1);
        a.mov(f(r->rd), x86::eax);
        return true;
    }

    // The sign injections, bit operations on the patterns; false for other kinds.
    bool sign_injection(uint16_t kind, const exec_record *r) {
        if (kind != INSN_FSGNJS && kind != INSN_FSGNJNS && kind != INSN_FSGNJXS) return false;
        a.mov(x86::ecx, f(r->rs2));
        if (kind == INSN_FSGNJNS) a.not_(x86::ecx);
        a.and_(x86::ecx, Imm(int32_t(FP32_SIGN_BIT)));
        a.mov(x86::eax, f(r->rs1));
        if (kind != INSN_FSGNJXS) a.and_(x86::eax, Imm(int32_t(FP32_MAGNITUDE)));
        if (kind == INSN_FSGNJXS) a.xor_(x86::eax, x86::ecx);
        else a.or_(x86::eax, x86::ecx);
        a.mov(f(r->rd), x86::eax);
        return true;
    }

    // The record's own handler called on a copy of it that is followed by a
    // record whose handler returns at once: the record's work, its sequential
    // ending then coming straight back here. The integer register it reads
    // goes to the hart first, the one it writes comes back after.
    void subroutine(const jit_record &rec) {
        settle_mxcsr();
        call_handler(rec);
        const exec_record *r = rec.r;
        if (float_writes_x(r->opcode) && r->rd && holds(r->rd)) a.mov(host(r->rd), x(r->rd));
    }

    void call_handler(const jit_record &rec) {
        const exec_record *r = rec.r;
        Label copy = a.newLabel(), after = a.newLabel();
        if (float_reads_x(r->opcode) && holds(r->rs1)) a.mov(x(r->rs1), host(r->rs1));
        const x86::Gp kept[] = {RV, CYCLE, CALL_CLOBBERED_HELD[0], CALL_CLOBBERED_HELD[1], CALL_CLOBBERED_HELD[2],
                                CALL_CLOBBERED_HELD[3]};
        for (const x86::Gp &k : kept) a.push(k);
        a.lea(x86::rsi, x86::ptr(copy));
        a.mov(x86::ecx, Imm(rec.pc));
        a.mov(x86::rax, Imm(uintptr_t(rec.handler)));
        a.call(x86::rax);
        for (size_t i = std::size(kept); i-- > 0;) a.pop(kept[i]);
        a.jmp(after);
        a.align(asmjit::AlignMode::kData, alignof(exec_record));
        a.bind(copy);
        exec_record records[2] = {*r, {}};
        records[0].last = false;
        records[1].handler = subroutine_return;
        a.embed(records, sizeof records);
        a.bind(after);
    }

    static bool subroutine_return(rv_state *, const exec_record *, uint64_t, uint32_t) { return true; }
};

}  // namespace

uint32_t jit_held_id(const void *compiled) {
    uint32_t id;
    std::memcpy(&id, static_cast<const uint8_t *>(compiled) + HELD_ID_OFFSET, sizeof id);
    return id;
}

std::array<uint8_t, JIT_HELD_REGISTERS> jit_held_registers(const std::vector<block *> &blocks) {
    std::array<uint32_t, 32> named{};
    for (const block *b : blocks)
        for (const jit_record &rec : block_records(b)) count_named(rec, &named);
    named[0] = 0;
    // The most named first; between equals, the common set's before the others.
    std::array<uint8_t, 31> order;
    for (uint8_t reg = 1; reg < 32; reg++) order[reg - 1] = reg;
    auto common = [](uint8_t reg) { return std::find(COMMON_HELD.begin(), COMMON_HELD.end(), reg) != COMMON_HELD.end(); };
    std::stable_sort(order.begin(), order.end(), [&](uint8_t p, uint8_t q) {
        return named[p] != named[q] ? named[p] > named[q] : common(p) && !common(q);
    });
    // The chosen common registers keep their places; the others fill the rest.
    std::array<uint8_t, JIT_HELD_REGISTERS> held{};
    const auto chosen = std::span(order).first(JIT_HELD_REGISTERS);
    std::vector<uint8_t> others;
    for (uint8_t reg : chosen)
        if (!common(reg)) others.push_back(reg);
    for (size_t i = 0; i < JIT_HELD_REGISTERS; i++) {
        if (std::find(chosen.begin(), chosen.end(), COMMON_HELD[i]) != chosen.end()) {
            held[i] = COMMON_HELD[i];
        } else {
            held[i] = others.back();
            others.pop_back();
        }
    }
    return held;
}

namespace {

// The code of block b: the records it compiles, and at the first one it
// does not, the hand-over to that record's handler; false when it compiles
// not even the first record.
bool emit_block_code(emitter &e, const jit_region_block &b, const std::vector<jit_record> &records) {
    CHECK(e.mxcsr == MXCSR_PROCESS);  // every block's code ends with the process's
    e.a.align(asmjit::AlignMode::kCode, 32);
    e.a.bind(b.inner);
    size_t compiled = 0;
    for (const jit_record &rec : records) {
        if (!e.record(rec)) break;
        compiled++;
    }
    if (compiled < records.size()) {
        const jit_record &rest = records[compiled];
        e.settle_mxcsr();
        e.add_cycles(rest.cycles);
        e.tail_call(rest.r, rest.handler, rest.pc);
    }
    return compiled > 0;
}

}  // namespace

std::vector<bool> jit_emit_region(asmjit::x86::Assembler &a, const rv_state *rv, jit_code_range cache,
                                  const jit_region &region) {
    // The blocks' code first, then, out of its way, what it leaves by rarely.
    emitter e{a, rv, cache, region};
    std::vector<bool> compiles;
    std::vector<jit_record> firsts;
    for (const jit_region_block &b : region.blocks) {
        const std::vector<jit_record> records = block_records(b.b);
        compiles.push_back(emit_block_code(e, b, records));
        firsts.push_back(records.front());
    }
    for (size_t i = 0; i < region.blocks.size(); i++) e.prologue(region.blocks[i], e.exit_to(firsts[i]));
    for (const jit_store_above &s : e.stores_above) e.emit_store_above(s);
    for (const jit_exit &x : e.exits) e.emit_exit(x);
    e.shared_exits();
    a.align(asmjit::AlignMode::kData, 4);
    a.bind(region.controls);
    a.embed(FP32_HOST_CONTROL, sizeof FP32_HOST_CONTROL);
    a.align(asmjit::AlignMode::kData, 8);
    a.bind(region.cache_bounds);
    a.embedUInt64(cache.begin);
    a.embedUInt64(cache.begin + cache.size);
    return compiles;
}

#endif
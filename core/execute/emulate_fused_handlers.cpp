// The fused handlers of their own, and the handlers of carrying records,
// generated from the rows of the carried and the carrying kinds.
#include <array>
#include <tuple>
#include <utility>

#include "emulate_table.h"

// lui rX, imm + add: rs2 = imm + rs1, rs1 read after the lui's write.
bool handle_fuse2(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    cycle += PAIR;
    rv->X[ir->rd] = imm_of(ir->imm);
    rv->X[ir->rs2] = alu_add(imm_of(ir->imm), rv->X[ir->rs1]);
    HANDLER_TAIL_CALL chain_next_in_block(rv, ir, cycle, pc + 8);
}

// li a7, n + ecall: the callback sees a7 set and PC at the ECALL.
bool handle_fuse6(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->X[ir->rd] = imm_of(ir->imm);
    return chain_callback(rv, cycle + PAIR, pc + 4, rv->io.ecall_hook);
}

// lui rX + addi rX, rX: one 32-bit constant.
bool handle_fuse8(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    cycle += PAIR;
    rv->X[ir->rd] = alu_add(imm_of(ir->imm), imm_of(ir->imm_extra));
    HANDLER_TAIL_CALL chain_next_in_block(rv, ir, cycle, pc + 8);
}

// addi rX, rs1, imm + bne rX, x0: the step and test of a counted loop. It ends
// its block, so it has no next record; it follows the link of the side taken.
bool handle_fuse12(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    rv->X[ir->rd] = alu_add(rv->X[ir->rs1], imm_of(ir->imm));
    HANDLER_TAIL_CALL branch_ending<counted_loop_branch>(rv, ir, cycle + PAIR, pc);
}

// ---- records that carry the operation before them ----

namespace {

// The carried operation (never into x0): its second source is its immediate
// or a register.
template <alu_operation op, bool immediate>
HANDLER_INLINE void run_carried(rv_state *rv, const exec_record *ir) {
    const uint32_t second = immediate ? imm_of(ir->imm_extra) : rv->X[ir->imm_extra];
    rv->X[ir->carried_rd] = op(rv->X[ir->carried_rs1], second);
}

// The carried operation of `carried` instructions, then the branch on the
// registers as it left them; cycle counts them all.
template <alu_operation op, bool immediate, branch_condition taken, uint32_t carried>
bool exec_carrying_branch(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    run_carried<op, immediate>(rv, ir);
    HANDLER_TAIL_CALL branch_ending<register_branch<taken, carried>>(rv, ir, cycle + carried + 1, pc);
}

// The carried load (never into x0), then the branch. A misaligned load traps
// before the branch; one outside the RAM window goes to the general form
// before any effect.
template <load_operation load, uint32_t mask, branch_condition taken>
struct carried_load : single_access<mask, false> {
    HANDLER_INLINE static uint32_t address(const rv_state *rv, const exec_record *ir) {
        return rv->X[ir->carried_rs1] + imm_of(ir->imm_extra);
    }
    HANDLER_INLINE static void run(rv_state *rv, const exec_record *ir, uint32_t addr) {
        rv->X[ir->carried_rd] = load(rv, addr);
    }
    HANDLER_INLINE static bool next(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
        HANDLER_TAIL_CALL branch_ending<register_branch<taken, 1>>(rv, ir, cycle + PAIR, pc);
    }
};

// The carried operation, then the record's own.
template <alu_operation op, bool immediate, alu_operation own, bool own_immediate, uint32_t carried>
bool exec_carrying_operation(rv_state *rv, const exec_record *ir, uint64_t cycle, uint32_t pc) {
    run_carried<op, immediate>(rv, ir);
    const uint32_t second = own_immediate ? imm_of(ir->imm) : rv->X[ir->rs2];
    rv->X[ir->rd] = own(rv->X[ir->rs1], second);
    HANDLER_TAIL_CALL chain_next(rv, ir, cycle + carried + 1, pc + 4 * (carried + 1));
}

// A kind's row as the carrying handlers are generated from it.
template <typename Shape, insn_carry role>
struct kind_row {
    using shape = Shape;
    static constexpr bool carried = role & CARRIED;
    static constexpr bool carrier = role & CARRIER;
};

#define CARRY_ROW_KIND(e, name, shape, ending, links, carry, prop) kind_row<shape, carry>,
#define CARRY_ROW_HOLE(e) kind_row<void, CARRY_NONE>,
// Every row in kind order, and one that stands for no kind after them.
using kind_rows = std::tuple<INSN_KINDS(CARRY_ROW_KIND, CARRY_ROW_HOLE) kind_row<void, CARRY_NONE>>;
#undef CARRY_ROW_KIND
#undef CARRY_ROW_HOLE

template <size_t kind>
using row_of = std::tuple_element_t<kind, kind_rows>;

// A carried kind's shape gives its operation: a load access, or an integer
// operation (the one it folds with, unless it names its carried operation)
// over an immediate or a register, of one instruction unless it says more.
template <typename Shape>
concept carried_load_shape = requires { Shape::access::operation; };
template <typename Shape>
concept carried_operation_shape = requires { Shape::immediate; } && (requires { Shape::fold; } || requires {
    Shape::carried_operation;
});

template <typename Shape>
constexpr alu_operation carried_operation_of() {
    if constexpr (requires { Shape::carried_operation; }) return Shape::carried_operation;
    else return Shape::fold;
}

template <typename Shape>
constexpr uint32_t carried_length_of() {
    if constexpr (requires { Shape::carried_length; }) return Shape::carried_length;
    else return 1;
}

// The handler of the record of kind Carrier that carries the operation of
// kind Operation, null for a pair that has none: a load rides only on a
// branch.
template <typename Operation, typename Carrier>
constexpr insn_handler carrying_pair() {
    using op = typename Operation::shape;
    using own = typename Carrier::shape;
    static_assert(!Operation::carried || carried_load_shape<op> || carried_operation_shape<op>,
                  "a carried kind's shape names a load or an integer operation");
    static_assert(!Carrier::carrier || requires { own::condition; } || carried_operation_shape<own>,
                  "a carrier's shape names a branch condition or an integer operation");
    if constexpr (!Operation::carried || !Carrier::carrier) {
        return nullptr;
    } else if constexpr (carried_load_shape<op>) {
        if constexpr (requires { own::condition; })
            return exec_access<carried_load<op::access::operation, op::access::align_mask, own::condition>>;
        else
            return nullptr;
    } else if constexpr (requires { own::condition; }) {
        return exec_carrying_branch<carried_operation_of<op>(), op::immediate, own::condition, carried_length_of<op>()>;
    } else {
        return exec_carrying_operation<carried_operation_of<op>(), op::immediate, own::fold, own::immediate,
                                       carried_length_of<op>()>;
    }
}

// The kinds of one role, in kind order.
template <insn_carry role>
constexpr size_t count_of_role() {
    size_t n = 0;
    for (insn_carry r : insn_carry_roles) n += (r & role) != 0;
    return n;
}

template <insn_carry role>
constexpr std::array<uint16_t, count_of_role<role>()> kinds_of_role() {
    std::array<uint16_t, count_of_role<role>()> kinds{};
    size_t n = 0;
    for (uint16_t k = 0; k < INSN_KIND_COUNT; k++)
        if (insn_carry_roles[k] & role) kinds[n++] = k;
    return kinds;
}

constexpr auto CARRIED_KINDS = kinds_of_role<CARRIED>();
constexpr auto CARRIER_KINDS = kinds_of_role<CARRIER>();
using carrier_row = std::array<insn_handler, CARRIER_KINDS.size()>;

// Where each kind stands among the kinds of a role, or -1.
template <size_t n>
constexpr std::array<int8_t, INSN_KIND_COUNT> positions_in(const std::array<uint16_t, n> &kinds) {
    std::array<int8_t, INSN_KIND_COUNT> at{};
    at.fill(-1);
    for (size_t i = 0; i < n; i++) at[kinds[i]] = int8_t(i);
    return at;
}

constexpr auto CARRIED_POSITION = positions_in(CARRIED_KINDS);
constexpr auto CARRIER_POSITION = positions_in(CARRIER_KINDS);

template <size_t operation, size_t... carrier>
constexpr carrier_row carrying_row(std::index_sequence<carrier...>) {
    return {carrying_pair<row_of<operation>, row_of<CARRIER_KINDS[carrier]>>()...};
}

template <size_t... operation>
constexpr std::array<carrier_row, CARRIED_KINDS.size()> carrying_rows(std::index_sequence<operation...>) {
    return {carrying_row<CARRIED_KINDS[operation]>(std::make_index_sequence<CARRIER_KINDS.size()>())...};
}

// Handlers by carried kind and carrier kind, generated from their rows.
constexpr auto CARRYING_HANDLERS = carrying_rows(std::make_index_sequence<CARRIED_KINDS.size()>());

// How each carried kind's operation travels, from its shape.
struct carried_form {
    carried_operand operand;
    uint8_t length;
};

template <typename Shape>
constexpr carried_form carried_form_of() {
    if constexpr (!carried_operation_shape<Shape>) return {CARRIED_IMMEDIATE, 1};  // a load's offset, or nothing
    else if constexpr (requires { Shape::operand; }) return {Shape::operand, uint8_t(carried_length_of<Shape>())};
    else return {Shape::immediate ? CARRIED_IMMEDIATE : CARRIED_REGISTER, uint8_t(carried_length_of<Shape>())};
}

template <size_t... kind>
constexpr std::array<carried_form, INSN_KIND_COUNT> carried_forms(std::index_sequence<kind...>) {
    return {carried_form_of<typename row_of<kind>::shape>()...};
}

constexpr auto CARRIED_FORMS = carried_forms(std::make_index_sequence<INSN_KIND_COUNT>());

}  // namespace

carried_operand carried_operand_of(uint16_t operation) { return CARRIED_FORMS[operation].operand; }

uint32_t carried_length(uint16_t operation) { return CARRIED_FORMS[operation].length; }

insn_handler carrying_handler(uint16_t operation, uint16_t carrier) {
    if (operation >= INSN_KIND_COUNT || carrier >= INSN_KIND_COUNT) return nullptr;
    const int operation_at = CARRIED_POSITION[operation], carrier_at = CARRIER_POSITION[carrier];
    if (operation_at < 0 || carrier_at < 0) return nullptr;
    return CARRYING_HANDLERS[size_t(operation_at)][size_t(carrier_at)];
}

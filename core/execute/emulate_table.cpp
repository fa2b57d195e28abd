// The tables generated from the kinds' rows: each kind's handler, and the
// operation constant propagation folds with where its shape has one; and the
// choice of a record's handler.
#include "emulate_table.h"

namespace {

template <typename Shape>
constexpr alu_operation fold_of() {
    if constexpr (requires { Shape::fold; }) return Shape::fold;
    return nullptr;
}

template <typename Shape>
constexpr branch_condition condition_of() {
    if constexpr (requires { Shape::condition; }) return Shape::condition;
    return nullptr;
}

template <typename Shape>
constexpr const insn_handler *sized_of() {
    if constexpr (requires { Shape::sized; }) return Shape::sized;
    return nullptr;
}

#define SIZED_KIND(e, name, shape, ending, links, carry, prop) sized_of<shape>(),
#define SIZED_HOLE(e) nullptr,
// The handlers of the runs of few members, by kind and count.
constexpr const insn_handler *kind_sized_runs[INSN_KIND_COUNT] = {INSN_KINDS(SIZED_KIND, SIZED_HOLE)};
#undef SIZED_KIND
#undef SIZED_HOLE

}  // namespace

#define TABLE_HANDLER_KIND(e, name, shape, ending, links, carry, prop) shape::handler,
#define TABLE_FOLD_KIND(e, name, shape, ending, links, carry, prop) fold_of<shape>(),
#define TABLE_CONDITION_KIND(e, name, shape, ending, links, carry, prop) condition_of<shape>(),
#define TABLE_HOLE(e) nullptr,
const insn_handler handler_table[INSN_KIND_COUNT] = {INSN_KINDS(TABLE_HANDLER_KIND, TABLE_HOLE)};
const alu_operation kind_folds[INSN_KIND_COUNT] = {INSN_KINDS(TABLE_FOLD_KIND, TABLE_HOLE)};
const branch_condition kind_conditions[INSN_KIND_COUNT] = {INSN_KINDS(TABLE_CONDITION_KIND, TABLE_HOLE)};
#undef TABLE_HANDLER_KIND
#undef TABLE_FOLD_KIND
#undef TABLE_CONDITION_KIND
#undef TABLE_HOLE

insn_handler record_handler(const ir_record *ir) {
    if (ir->carried) return carrying_handler(ir->carried, ir->opcode);
    const uint32_t members = kind_members(ir->opcode, ir->imm_extra);
    if (members >= 2 && members <= SIZED_RUN_MAX) return kind_sized_runs[ir->opcode][members];
    return handler_table[ir->opcode];
}

void ir_set_kind(ir_record *ir, uint16_t kind) {
    ir->opcode = kind;
    ir->handler = record_handler(ir);
}

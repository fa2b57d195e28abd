// The tables generated from the kinds' rows: each kind's handler, and the
// operation constant propagation folds with where its shape has one; and the
// choice of a record's handler.
#include "emulate_table.h"

#include "emulate_base.h"
#include "emulate_float.h"
#include "emulate_fused.h"
#include "emulate_mext.h"
#include "emulate_muldiv.h"
#include "emulate_system.h"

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

}  // namespace

#define TABLE_HANDLER_KIND(e, name, shape, ending, prop) shape::handler,
#define TABLE_FOLD_KIND(e, name, shape, ending, prop) fold_of<shape>(),
#define TABLE_CONDITION_KIND(e, name, shape, ending, prop) condition_of<shape>(),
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
    if (insn_handler run = sized_run_handler(ir->opcode, static_cast<uint32_t>(ir->imm_extra))) return run;
    return handler_table[ir->opcode];
}

void ir_set_kind(ir_record *ir, uint16_t kind) {
    ir->opcode = kind;
    ir->handler = record_handler(ir);
}

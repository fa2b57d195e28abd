// Support for the tests that run one handler at a time: records built by
// hand as the decoder leaves them, and a hart without memory or translator
// in machine mode, whose callbacks each test installs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulate_handler.h"
#include "emulate_step.h"
#include "emulate_table.h"

// A record of the given kind with that kind's handler and the given fields.
inline ir_record handler_record(uint16_t opcode, uint8_t rd = 0, uint8_t rs1 = 0, uint8_t rs2 = 0, uint8_t rm = 0,
                                int32_t imm = 0) {
    ir_record r{};
    r.opcode = opcode;
    r.handler = handler_table[opcode];
    r.rd = rd;
    r.rs1 = rs1;
    r.rs2 = rs2;
    r.rm = rm;
    r.imm = imm;
    return r;
}

// Records built by hand, laid out in order as a placed block runs them: the
// form the handlers take. The last record's links start empty, so that its
// handler ends the chain after it unless a test sets them.
class placed_block {
public:
    explicit placed_block(std::vector<ir_record> records) {
        for (size_t i = 0; i + 1 < records.size(); i++) records[i].next = &records[i + 1];
        records.back().next = nullptr;
        block b{};
        b.first_record = &records.front();
        b.last_record = &records.back();
        slots.resize(block_slots(&b));
        last_record = place_records(&b, slots.data());
    }
    exec_record *first() const { return const_cast<exec_record *>(slots.data()); }
    exec_record *last() const { return const_cast<exec_record *>(last_record); }
    exec_links *links() const { return exec_links_of(last_record); }
    bool run(rv_state *rv, uint64_t cycle, uint32_t pc) const { return first()->handler(rv, first(), cycle, pc); }

private:
    std::vector<exec_record> slots;
    const exec_record *last_record;
};

// Misaligned accesses are allowed, as start-up sets them; tests of the
// alignment traps clear the attribute.
class HandlerHart : public ::testing::Test {
public:
    rv_attr attr{.misaligned_ok = true};
    rv_state rv{};

    void SetUp() override {
        rv.attr = &attr;
        rv.privilege = PRIV_MACHINE;
    }
};

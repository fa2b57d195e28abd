// Support for the tests that run one handler at a time: records built by
// hand as the decoder leaves them, and a hart without memory or translator
// in machine mode, whose callbacks each test installs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "emulate_handler.h"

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

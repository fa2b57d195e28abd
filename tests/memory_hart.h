// Support for the tests of the translator, the passes and the handlers that
// need memory: a hart over a small test memory, with records and blocks
// (decoded from encoded words) from the hart's pools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"
#include "emulate_handler.h"
#include "emulate_fused.h"
#include "emulate_passes.h"
#include "emulate_step.h"
#include "handler_hart.h"
#include "pool.h"
#include "rvasm.h"

// A hart over 64 KiB of test memory, with the translator's pools. ECALL is
// counted and continues after itself; EBREAK halts the hart; fetches, the
// last address read and traps are counted, and on_store sees every store.
class MemoryHart : public HandlerHart {
public:
    static constexpr uint32_t RAM_BYTES = 0x10000;
    static inline MemoryHart *self = nullptr;

    std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_BYTES);
    int fetches = 0;
    int traps = 0;
    int ecalls = 0;
    uint32_t ecall_a7 = 0;  // a7 and PC as the last ECALL callback saw them
    uint32_t ecall_pc = 0;
    uint32_t last_read = 0xFFFFFFFF;
    void (*on_store)(MemoryHart *, uint32_t addr) = nullptr;

    void SetUp() override {
        HandlerHart::SetUp();
        self = this;
        attr.slice_cycles = 20000;
        rv.io.fetch_insn = [](rv_state *, uint32_t a) { return self->fetches++, self->word_at(a); };
        rv.io.read_word = [](rv_state *, uint32_t a) { return self->last_read = a, self->word_at(a); };
        rv.io.read_half = [](rv_state *, uint32_t a) { return self->last_read = a, uint16_t(self->word_at(a)); };
        rv.io.read_byte = [](rv_state *, uint32_t a) { return self->last_read = a, uint8_t(self->word_at(a)); };
        rv.io.write_word = [](rv_state *, uint32_t a, uint32_t v) { self->store(a, &v, 4); };
        rv.io.write_half = [](rv_state *, uint32_t a, uint16_t v) { self->store(a, &v, 2); };
        rv.io.write_byte = [](rv_state *, uint32_t a, uint8_t v) { self->store(a, &v, 1); };
        rv.io.ecall_hook = [](rv_state *r) {
            self->ecalls++;
            self->ecall_a7 = r->X[17];
            self->ecall_pc = r->PC;
            r->PC += 4;
        };
        rv.io.ebreak_hook = [](rv_state *r) { r->halt = true; };
        rv.io.trap_hook = [](rv_state *) { self->traps++; };
        ASSERT_TRUE(rv_translator_init(&rv));
        reset_chaining();
    }

    void TearDown() override {
        rv_translator_free(&rv);
        reset_chaining();
    }

    static void reset_chaining() {
        prev_block = nullptr;
        prev_pc = 0;
        prev_taken = false;
        slice_target = UINT64_MAX;
    }

    // Little-endian word at a (the bytes beyond the memory read as 0).
    uint32_t word_at(uint32_t a) const {
        uint32_t w = 0;
        for (uint32_t i = 0; i < 4; i++)
            if (uint64_t(a) + i < ram.size()) w |= uint32_t(ram[a + i]) << (8 * i);
        return w;
    }

    // A store by the guest (the bytes beyond the memory are dropped).
    void store(uint32_t a, const void *v, uint32_t n) {
        copy_in(a, v, n);
        if (on_store) on_store(this, a);
    }

    // Words written by the test, unseen by on_store.
    void put(uint32_t addr, const std::vector<uint32_t> &words) {
        for (uint32_t w : words) {
            copy_in(addr, &w, 4);
            addr += 4;
        }
    }

    // A record of the given kind taken from the hart's pool, as translation
    // and fusion make them.
    ir_record *record(uint16_t kind, uint32_t pc, int32_t imm = 0, uint8_t rd = 0, uint8_t rs1 = 0, uint8_t rs2 = 0,
                      int32_t extra = 0) {
        auto *r = static_cast<ir_record *>(pool_alloc_zeroed(rv.record_pool));
        *r = handler_record(kind, rd, rs1, rs2, 0, imm);
        r->pc = pc;
        r->imm_extra = extra;
        return r;
    }

    // Runs the records from r on along next, placed as a block, at r's own
    // address unless told otherwise.
    bool run(const ir_record *r, uint64_t cycle) { return run(r, cycle, r->pc); }
    bool run(const ir_record *r, uint64_t cycle, uint32_t pc) { return placed(r).run(&rv, cycle, pc); }

    // The records from r on along next, placed as a block.
    static placed_block placed(const ir_record *r) {
        std::vector<ir_record> records;
        for (; r; r = r->next) records.push_back(*r);
        return placed_block(records);
    }

    // A block of the given words at pc, decoded into pool records as
    // translation makes them, before any pass.
    block *decoded_block(uint32_t pc, const std::vector<uint32_t> &words) {
        auto *b = static_cast<block *>(pool_alloc(rv.block_pool));
        *b = {};
        b->start_pc = b->end_pc = pc;
        ir_record *prev = nullptr;
        for (uint32_t w : words) {
            auto *r = static_cast<ir_record *>(pool_alloc_zeroed(rv.record_pool));
            EXPECT_TRUE(decode_insn(r, w)) << std::hex << w;
            r->handler = handler_table[r->opcode];
            r->pc = b->end_pc;
            b->end_pc += 4;
            (prev ? prev->next : b->first_record) = r;
            prev = r;
            b->insn_count++;
        }
        b->last_record = prev;
        return b;
    }

    // Forgets every translation and returns the hart to a clean start.
    void reset_hart() {
        clear_block_map(&rv);
        reset_chaining();
        std::memset(rv.X, 0, sizeof rv.X);
        rv.halt = false;
        rv.cycle_count = 0;
        traps = ecalls = 0;
    }

    // Runs slices from pc until the hart halts or stops on a trap.
    void run_from(uint32_t pc, int max_slices = 100) {
        rv.PC = pc;
        for (int i = 0; i < max_slices && !rv.halt && traps == 0; i++) rv_run_slice(&rv);
    }

private:
    void copy_in(uint32_t a, const void *v, uint32_t n) {
        if (uint64_t(a) + n <= ram.size()) std::memcpy(&ram[a], v, n);
    }
};

// The block's records, walked through next: their names, space-separated.
// Fails the test when the list breaks the block's invariants.
inline std::string block_kinds(const block *b) {
    std::string kinds;
    uint32_t n = 0;
    const ir_record *last = nullptr;
    for (const ir_record *r = b->first_record; r; r = r->next, n++) {
        // A branch that carries the operation before it shows as "operation+branch".
        EXPECT_EQ(r->handler, record_handler(r)) << insn_names[r->opcode];
        kinds += (kinds.empty() ? "" : " ");
        if (r->carried) kinds += std::string(insn_names[r->carried]) + "+";
        kinds += insn_names[r->opcode];
        last = r;
    }
    EXPECT_EQ(n, b->insn_count);
    EXPECT_EQ(last, b->last_record);
    return kinds;
}

// The n-th record of the block.
inline ir_record *record_at(const block *b, int n) {
    ir_record *r = b->first_record;
    while (n-- > 0 && r) r = r->next;
    return r;
}

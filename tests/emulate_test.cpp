// The block map and cache, translation, chaining, the step loop and the
// handler protocol, on a hart whose environment is a small test memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "emulate_handler.h"
#include "emulate_step.h"
#include "emulate_table.h"
#include "memory_hart.h"
#include "pool.h"

namespace {

// Instruction words as the GNU assembler encodes them.
constexpr uint32_t ADDI_X1_X0_5 = 0x00500093;   // addi x1, x0, 5
constexpr uint32_t ADDI_X1_X1_1 = 0x00108093;   // addi x1, x1, 1
constexpr uint32_t ADDI_X2_X2_1 = 0x00110113;   // addi x2, x2, 1
constexpr uint32_t ADD_X3_X3_X1 = 0x001181b3;   // add x3, x3, x1
constexpr uint32_t ADDI_X1_X0_1 = 0x00100093;   // addi x1, x0, 1
constexpr uint32_t ADDI_X1_X0_2 = 0x00200093;   // addi x1, x0, 2
constexpr uint32_t JAL_BACK_12 = 0xff5ff06f;    // jal x0, .-12
constexpr uint32_t JAL_SELF = 0x0000006f;       // jal x0, .
constexpr uint32_t FENCE = 0x0ff0000f;          // fence
constexpr uint32_t SW_X0_256 = 0x10002023;      // sw x0, 256(x0)

class StepLoop : public MemoryHart {
public:
    // A block of the given records, in the map.
    block *mapped_block(std::initializer_list<ir_record *> records) {
        auto *b = static_cast<block *>(pool_alloc(rv.block_pool));
        *b = {};
        ir_record *prev = nullptr;
        for (ir_record *r : records) {
            (prev ? prev->next : b->first_record) = r;
            prev = r;
            b->insn_count++;
        }
        b->start_pc = b->first_record->pc;
        b->end_pc = prev->pc + 4;
        b->last_record = prev;
        b->taken_pc = taken_successor(b);
        const placed_block &code = placed_code.emplace_back(placed(b->first_record));
        b->first_record = b->last_record = nullptr;
        b->first_exec = code.first();
        b->last_exec = code.last();
        insert_block(&rv.block_map, b);
        return b;
    }
    std::deque<placed_block> placed_code;

    // An empty target cache for a jalr record that is never in the map.
    jump_cache *empty_jump_cache() {
        jump_cache &jc = jump_caches.emplace_back();
        for (uint32_t &tag : jc.tag) tag = 0xFFFFFFFF;
        return &jc;
    }
    std::deque<jump_cache> jump_caches;
};

// Two different addresses whose first probed slot is the given one.
std::vector<uint32_t> addresses_hashing_to(uint32_t slot, int count) {
    std::vector<uint32_t> found;
    for (uint32_t pc = 0; found.size() < size_t(count); pc += 4)
        if (((pc * 0x61C88647u) >> 22) == slot) found.push_back(pc);
    return found;
}

TEST_F(StepLoop, NewTranslatorHasEmptyMapAndCache) {
    EXPECT_EQ(rv.block_map.capacity, 1024u);
    EXPECT_EQ(rv.block_map.size, 0u);
    for (uint32_t i = 0; i < 1024; i++) ASSERT_EQ(rv.block_map.map[i], nullptr);
    for (uint32_t i = 0; i < 256; i++) {
        ASSERT_EQ(rv.block_cache.tag[i], 0xFFFFFFFFu);
        ASSERT_EQ(rv.block_cache.block[i], nullptr);
    }
}

TEST_F(StepLoop, CollidingBlocksTakeConsecutiveSlotsAndWrap) {
    for (uint32_t slot : {17u, 1023u}) {
        std::vector<uint32_t> pcs = addresses_hashing_to(slot, 2);
        block *a = mapped_block({record(INSN_FENCE, pcs[0])});
        block *b = mapped_block({record(INSN_FENCE, pcs[1])});
        EXPECT_EQ(rv.block_map.map[slot], a);
        EXPECT_EQ(rv.block_map.map[(slot + 1) & 1023], b);
        EXPECT_EQ(find_block(&rv.block_map, pcs[0]), a);
        EXPECT_EQ(find_block(&rv.block_map, pcs[1]), b);
        EXPECT_EQ(find_block(&rv.block_map, addresses_hashing_to(slot, 3)[2]), nullptr);
    }
    EXPECT_EQ(rv.block_map.size, 4u);
}

TEST_F(StepLoop, LookupFillsTheCacheAndTrustsItsTag) {
    block *b = mapped_block({record(INSN_FENCE, 0x1234)});
    uint32_t entry = (0x1234 >> 2) & 255;
    EXPECT_EQ(rv.block_cache.tag[entry], 0xFFFFFFFFu);
    EXPECT_EQ(lookup_block(&rv, 0x1234), b);
    EXPECT_EQ(rv.block_cache.tag[entry], 0x1234u);
    EXPECT_EQ(rv.block_cache.block[entry], b);
    // A matching tag with no block is a miss that does not consult the map.
    rv.block_cache.block[entry] = nullptr;
    EXPECT_EQ(lookup_block(&rv, 0x1234), nullptr);
}

// The 820th block fills the first 1024 slots to 80 %: the next translation
// doubles the map, and every block is still found under the wider hash.
TEST_F(StepLoop, MapGrowsBeforeTheTranslationAfterThe820thBlock) {
    put(0x1000, {FENCE, FENCE});
    for (uint32_t i = 0; i < 819; i++) mapped_block({record(INSN_FENCE, 0x20000 + 4 * i)});
    attr.slice_cycles = 1;
    rv.PC = 0x1000;
    rv_run_slice(&rv);
    EXPECT_EQ(rv.block_map.size, 820u);
    EXPECT_EQ(rv.block_map.capacity, 1024u);
    EXPECT_EQ(rv.PC, 0x1004u);
    rv_run_slice(&rv);
    EXPECT_EQ(rv.block_map.size, 821u);
    EXPECT_EQ(rv.block_map.capacity, 2048u);
    EXPECT_EQ(rv.block_map.hash_shift, 21u);
    for (uint32_t i = 0; i < 819; i++) ASSERT_NE(find_block(&rv.block_map, 0x20000 + 4 * i), nullptr) << i;
    EXPECT_NE(find_block(&rv.block_map, 0x1000), nullptr);
    EXPECT_NE(find_block(&rv.block_map, 0x1004), nullptr);
}

// At its largest size, a map 80 % full is cleared before the next translation.
TEST_F(StepLoop, MapAtItsLargestIsClearedBeforeTheTranslationWhenFull) {
    rv.block_map.max_capacity = 1024;
    put(0x1000, {FENCE, FENCE});
    for (uint32_t i = 0; i < 819; i++) mapped_block({record(INSN_FENCE, 0x20000 + 4 * i)});
    attr.slice_cycles = 1;
    rv.PC = 0x1000;
    rv_run_slice(&rv);
    EXPECT_EQ(rv.block_map.size, 820u);
    rv_run_slice(&rv);
    EXPECT_EQ(rv.block_map.size, 1u);
    EXPECT_EQ(rv.block_map.capacity, 1024u);
    EXPECT_EQ(find_block(&rv.block_map, 0x20000), nullptr);
    EXPECT_EQ(find_block(&rv.block_map, 0x1000), nullptr);
    EXPECT_NE(find_block(&rv.block_map, 0x1004), nullptr);
    EXPECT_EQ(rv.block_cache.tag[(0x20000 >> 2) & 255], 0xFFFFFFFFu);
}

// A program of more blocks than every step of growth holds, run three times
// over: the same registers and cycle count with and without the passes,
// whether the map grows to hold it or is cleared again and again.
TEST_F(StepLoop, ProgramOfManyBlocksRunsAlikeAsTheMapGrowsOrClears) {
    constexpr uint32_t BLOCKS = 5000;
    // Block i: add i into x5, then jump to the next word; after the last, the
    // outer count in x6 jumps back to the first; then ebreak.
    std::vector<uint32_t> code;
    for (uint32_t i = 0; i < BLOCKS; i++) {
        code.push_back(rvasm::addi(5, 5, int32_t(i & 0x7FF)));
        code.push_back(rvasm::jal(0, 4));
    }
    code.push_back(rvasm::addi(6, 6, -1));
    code.push_back(rvasm::beq(6, 0, 8));
    code.push_back(rvasm::jal(0, -int32_t(4 * code.size())));
    code.push_back(rvasm::ebreak());
    put(0x2000, code);
    struct run_result {
        uint64_t cycles;
        uint32_t x5, capacity;
    };
    auto run_program = [&](bool passes_off, uint32_t max_capacity) {
        // A fresh translator, so that every run starts from the smallest map.
        rv_translator_free(&rv);
        EXPECT_TRUE(rv_translator_init(&rv));
        reset_hart();
        attr.passes_off = passes_off;
        rv.block_map.max_capacity = max_capacity;
        rv.X[6] = 3;
        run_from(0x2000, 1000);
        EXPECT_TRUE(rv.halt);
        return run_result{rv.cycle_count, rv.X[5], rv.block_map.capacity};
    };
    const run_result reference = run_program(true, BLOCK_MAP_MAX_CAPACITY);
    EXPECT_EQ(reference.capacity, 8192u);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < BLOCKS; i++) sum += i & 0x7FF;
    EXPECT_EQ(reference.x5, 3 * sum);
    // Each pass: the blocks, the outer count and its test; two jumps back; ebreak.
    EXPECT_EQ(reference.cycles, 3 * (2 * BLOCKS + 2) + 2 + 1);
    for (bool passes_off : {false, true}) {
        for (uint32_t max_capacity : {2048u, BLOCK_MAP_MAX_CAPACITY}) {
            SCOPED_TRACE(testing::Message() << "passes off " << passes_off << ", at most " << max_capacity);
            const run_result r = run_program(passes_off, max_capacity);
            EXPECT_EQ(r.cycles, reference.cycles);
            EXPECT_EQ(r.x5, reference.x5);
            EXPECT_EQ(r.capacity, std::min(max_capacity, 8192u));
        }
    }
    attr.passes_off = false;
}

TEST_F(StepLoop, ZeroFirstWordHaltsWithoutATrap) {
    rv.PC = 0x2000;
    testing::internal::CaptureStdout();
    rv_run_slice(&rv);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rv.halt);
    EXPECT_EQ(traps, 0);
    EXPECT_EQ(rv.PC, 0x2000u);
    EXPECT_EQ(rv.block_map.size, 0u);
    EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to allocate or translate block at PC=0x00002000"), std::string::npos) << out;
}

TEST_F(StepLoop, RefusedSecondWordTrapsAtTranslationThenTheShortBlockRuns) {
    struct refused_case {
        uint32_t word;
        uint32_t privilege;
        bool short_insn;
    };
    for (refused_case c : {refused_case{0xFFFFFFFF, PRIV_MACHINE, false}, refused_case{0x00000018, PRIV_USER, true}}) {
        SCOPED_TRACE(c.word);
        rv.halt = false;
        rv.privilege = c.privilege;
        rv.mcause = rv.mtval = rv.scause = rv.stval = 0;
        traps = 0;
        clear_block_map(&rv);
        put(0x1000, {ADDI_X1_X0_5, c.word});
        rv.PC = 0x1000;
        rv.X[1] = 0;
        testing::internal::CaptureStdout();
        rv_run_slice(&rv);
        std::string out = testing::internal::GetCapturedStdout();
        // Once while translating the first block, once more when the step
        // reaches the refused word itself, which then halts the hart.
        EXPECT_EQ(traps, 2);
        EXPECT_EQ(rv.X[1], 5u);
        EXPECT_EQ(rv.PC, 0x1004u);
        EXPECT_TRUE(rv.halt);
        EXPECT_EQ(rv.short_insn, c.short_insn);
        uint32_t cause = c.privilege == PRIV_MACHINE ? rv.mcause : rv.scause;
        uint32_t tval = c.privilege == PRIV_MACHINE ? rv.mtval : rv.stval;
        EXPECT_EQ(cause, 2u);
        EXPECT_EQ(tval, c.word);
        block *b = find_block(&rv.block_map, 0x1000);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->insn_count, 1u);
        EXPECT_EQ(b->end_pc, 0x1004u);
        EXPECT_EQ(exec_next(b->first_exec), nullptr);
        EXPECT_NE(out.find("PC=0x00001004"), std::string::npos) << out;
    }
}

TEST_F(StepLoop, WordWithShortLowBitsStillTakesFourBytes) {
    // Low bits 01, bits 6..2 zero, bits 14..12 four: decoded as lbu x2, 0x10(x0).
    put(0x1000, {0x01004101, ADDI_X1_X0_5, FENCE});
    ram[0x10] = 0x9C;
    rv.PC = 0x1000;
    attr.slice_cycles = 3;
    rv_run_slice(&rv);
    block *b = find_block(&rv.block_map, 0x1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->insn_count, 3u);
    EXPECT_EQ(b->end_pc, 0x100Cu);
    EXPECT_EQ(rv.X[2], 0x9Cu);
    EXPECT_EQ(rv.X[1], 5u);
    EXPECT_EQ(rv.PC, 0x100Cu);
}

TEST_F(StepLoop, EmptySliceOrHaltedHartRunsNothing) {
    put(0x1000, {ADDI_X1_X0_5, FENCE});
    rv.PC = 0x1000;
    attr.slice_cycles = 0;
    rv_run_slice(&rv);
    attr.slice_cycles = 100;
    rv.halt = true;
    rv_run_slice(&rv);
    EXPECT_EQ(fetches, 0);
    EXPECT_EQ(rv.cycle_count, 0u);
    EXPECT_EQ(rv.PC, 0x1000u);
    EXPECT_EQ(rv.X[1], 0u);
}

TEST_F(StepLoop, PageCutBlocksAndAJalLoopAreLinked) {
    // Two instructions at the end of a page, then addi x2 and a jal back.
    put(0x1FF8, {ADDI_X1_X1_1, ADD_X3_X3_X1, ADDI_X2_X2_1, JAL_BACK_12});
    rv.PC = 0x1FF8;
    attr.slice_cycles = 400;
    rv_run_slice(&rv);
    block *a = find_block(&rv.block_map, 0x1FF8);
    block *b = find_block(&rv.block_map, 0x2000);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->page_cross);
    EXPECT_EQ(a->end_pc, 0x2000u);
    EXPECT_EQ(a->insn_count, 1u);  // the add carries the addi before it
    EXPECT_EQ(exec_links_of(a->last_exec)->taken, b->first_exec);
    EXPECT_EQ(exec_links_of(b->last_exec)->taken, a->first_exec);
    EXPECT_EQ(rv.block_map.size, 2u);
    // Bounded by the slice: whole iterations of four instructions.
    EXPECT_EQ(rv.cycle_count, 400u);
    EXPECT_EQ(rv.X[1], 100u);
    EXPECT_EQ(rv.X[2], 100u);
    EXPECT_EQ(rv.X[3], 5050u);
    EXPECT_EQ(rv.PC, 0x1FF8u);
    EXPECT_EQ(fetches, 4);
}

TEST_F(StepLoop, JalToItsOwnBlockLinksItselfAndTheSliceStillEnds) {
    put(0x1000, {JAL_SELF});
    rv.PC = 0x1000;
    attr.slice_cycles = 1000;
    rv_run_slice(&rv);
    block *b = find_block(&rv.block_map, 0x1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(exec_links_of(b->first_exec)->taken, b->first_exec);
    EXPECT_EQ(rv.cycle_count, 1000u);
    rv_run_slice(&rv);
    EXPECT_EQ(rv.cycle_count, 2000u);
    EXPECT_EQ(rv.PC, 0x1000u);
}

TEST_F(StepLoop, BlockLeftBeforeItsEndLinksOnlyATrueSuccessor) {
    // Block at 0x3000: a wfi, which leaves the chain and ends the slice,
    // then a jal. The next slice runs the block at 0x3004, which is the
    // jal's target only in the second case.
    for (int32_t jal_offset : {0x1000, 0}) {
        SCOPED_TRACE(jal_offset);
        clear_block_map(&rv);
        put(0x3004, {FENCE});
        ir_record *leave = record(INSN_WFI, 0x3000);
        ir_record *jal = record(INSN_JAL, 0x3004, jal_offset);
        block *p = mapped_block({leave, jal});
        rv.PC = 0x3000;
        attr.slice_cycles = 2;
        uint64_t start = rv.cycle_count;
        rv_run_slice(&rv);
        EXPECT_TRUE(rv.idle);
        EXPECT_EQ(rv.PC, 0x3004u);
        EXPECT_EQ(rv.cycle_count - start, 1u) << "the slice ended after the wfi, short of its budget";
        attr.slice_cycles = 1;
        rv_run_slice(&rv);
        EXPECT_FALSE(rv.idle);
        block *next = find_block(&rv.block_map, 0x3004);
        ASSERT_NE(next, p);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(exec_links_of(p->last_exec)->taken, jal_offset ? nullptr : next->first_exec);
    }
}

TEST_F(StepLoop, TrappingChainIsNotLinked) {
    attr.misaligned_ok = false;
    ir_record *lw = record(INSN_LW, 0x1000, 2, 3, 0);
    block *b = mapped_block({lw});
    put(0x1004, {FENCE});
    rv.PC = 0x1000;
    rv_run_slice(&rv);
    EXPECT_EQ(traps, 1);
    EXPECT_EQ(prev_block, nullptr);
    EXPECT_EQ(rv.PC, 0x1000u);
    EXPECT_EQ(rv.mcause, 4u);
    EXPECT_EQ(rv.mtval, 2u);
    EXPECT_EQ(rv.cycle_count, 1u);
    EXPECT_EQ(exec_links_of(b->last_exec)->taken, nullptr);
    EXPECT_EQ(exec_links_of(b->last_exec)->fallthrough, nullptr);
}

TEST_F(StepLoop, FlushRequestDiscardsTranslationsSoRewrittenCodeRuns) {
    // The store rewrites the first instruction and asks for a flush, as the
    // FENCE.I handler does.
    put(0x1000, {ADDI_X1_X0_1, SW_X0_256, FENCE});
    on_store = [](MemoryHart *t, uint32_t) {
        t->put(0x1000, {ADDI_X1_X0_2});
        t->rv.flush_requested = true;
    };
    rv.PC = 0x1000;
    attr.slice_cycles = 3;
    rv_run_slice(&rv);
    EXPECT_EQ(rv.X[1], 1u);
    EXPECT_FALSE(rv.flush_requested);
    EXPECT_EQ(rv.block_map.size, 0u);
    EXPECT_EQ(prev_block, nullptr);
    on_store = nullptr;
    rv.PC = 0x1000;
    rv_run_slice(&rv);
    EXPECT_EQ(rv.X[1], 2u);
    EXPECT_EQ(rv.block_map.size, 1u);
}

TEST_F(StepLoop, PassesOffKeepsTheRecordsAsTranslated) {
    attr.passes_off = true;
    put(0x1000, {ADDI_X1_X0_1, ADDI_X1_X1_1, ADDI_X1_X1_1, FENCE});
    rv.PC = 0x1000;
    attr.slice_cycles = 4;
    rv_run_slice(&rv);
    block *b = find_block(&rv.block_map, 0x1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->insn_count, 4u);
    const uint16_t kinds[] = {INSN_ADDI, INSN_ADDI, INSN_ADDI, INSN_FENCE};
    const exec_record *r = b->first_exec;
    for (uint32_t i = 0; i < 4; i++, r = exec_next(r)) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->opcode, kinds[i]);
        EXPECT_EQ(r->handler, handler_table[kinds[i]]);
    }
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(b->end_pc, 0x1010u);
    EXPECT_EQ(rv.X[1], 3u);
    EXPECT_EQ(rv.PC, 0x1010u);
}

// ---- the handler protocol on hand-built records ----

using HandlerProtocol = StepLoop;

TEST_F(HandlerProtocol, SequentialEndingFollowsTheLinkOfAnOrdinaryLastRecord) {
    ir_record *a0 = record(INSN_ADDI, 0x1FF8, 1, 1, 1);
    a0->next = record(INSN_ADDI, 0x1FFC, 1, 1, 1);
    ir_record *b0 = record(INSN_ADDI, 0x2000, 7, 2, 0);
    b0->next = record(INSN_FENCE, 0x2004);
    const placed_block a = placed(a0), b = placed(b0);
    a.links()->taken = b.first();
    prev_pc = 0x1FF8;
    EXPECT_TRUE(a.run(&rv, 100, 0x1FF8));
    EXPECT_EQ(rv.X[1], 2u);
    EXPECT_EQ(rv.X[2], 7u);
    EXPECT_EQ(prev_pc, 0x2000u);
    EXPECT_EQ(rv.cycle_count, 104u);
    EXPECT_EQ(rv.PC, 0x2008u);
}

TEST_F(HandlerProtocol, OnlyALinkTakenIsFollowedAtTheEndOfABlock) {
    const placed_block elsewhere = placed(record(INSN_ADDI, 0x5000, 9, 9, 0));
    struct ending_case {
        uint16_t kind;
        bool fallthrough_only;
    };
    // An ordinary record with only link_fallthrough, and a block-ending fence
    // with link_taken: neither continues.
    for (ending_case c : {ending_case{INSN_ADDI, true}, ending_case{INSN_FENCE, false}}) {
        const placed_block last = placed(record(c.kind, 0x1000, 1, 1, 1));
        (c.fallthrough_only ? last.links()->fallthrough : last.links()->taken) = elsewhere.first();
        prev_pc = 0x1000;
        EXPECT_TRUE(last.run(&rv, 5, 0x1000));
        EXPECT_EQ(rv.PC, 0x1004u);
        EXPECT_EQ(rv.cycle_count, 6u);
        EXPECT_EQ(prev_pc, 0x1000u);
        EXPECT_EQ(rv.X[9], 0u);
    }
}

TEST_F(HandlerProtocol, BranchFollowsTheLinkOfItsOutcome) {
    struct branch_case {
        uint16_t kind;
        uint32_t a, b;
        bool taken;
    };
    const branch_case cases[] = {
        {INSN_BEQ, 5, 5, true},          {INSN_BEQ, 5, 6, false},
        {INSN_BNE, 5, 6, true},          {INSN_BNE, 5, 5, false},
        {INSN_BLT, 0xFFFFFFFF, 0, true}, {INSN_BLT, 0, 0xFFFFFFFF, false},
        {INSN_BGE, 0, 0xFFFFFFFF, true}, {INSN_BGE, 0x80000000, 0x7FFFFFFF, false},
        {INSN_BGE, 3, 3, true},          {INSN_BLTU, 0, 0xFFFFFFFF, true},
        {INSN_BLTU, 0xFFFFFFFF, 0, false}, {INSN_BGEU, 0xFFFFFFFF, 0, true},
        {INSN_BGEU, 0, 1, false},        {INSN_BGEU, 7, 7, true},
    };
    // Each side's block counts in a register of its own.
    const placed_block taken_side = placed(record(INSN_ADDI, 0xFF0, 1, 9, 9));
    const placed_block fallthrough_side = placed(record(INSN_ADDI, 0x1004, 1, 10, 10));
    for (const branch_case &c : cases) {
        SCOPED_TRACE(insn_names[c.kind]);
        const placed_block br = placed(record(c.kind, 0x1000, -16, 0, 1, 2));
        const uint32_t successor = c.taken ? 0xFF0u : 0x1004u;
        rv.X[1] = c.a;
        rv.X[2] = c.b;
        rv.X[9] = rv.X[10] = 0;
        // Without links: back to the step loop at the successor.
        prev_taken = !c.taken;
        prev_pc = 0x1000;
        EXPECT_TRUE(br.run(&rv, 0, 0x1000));
        EXPECT_EQ(prev_taken, c.taken);
        EXPECT_EQ(rv.PC, successor);
        EXPECT_EQ(rv.cycle_count, 1u);
        EXPECT_EQ(prev_pc, 0x1000u);
        // With links: on into the block of the outcome.
        br.links()->taken = taken_side.first();
        br.links()->fallthrough = fallthrough_side.first();
        prev_taken = !c.taken;
        EXPECT_TRUE(br.run(&rv, 0, 0x1000));
        EXPECT_EQ(prev_taken, c.taken);
        EXPECT_EQ(prev_pc, successor);
        EXPECT_EQ(rv.PC, successor + 4);
        EXPECT_EQ(rv.cycle_count, 2u);
        EXPECT_EQ(rv.X[9], c.taken ? 1u : 0u);
        EXPECT_EQ(rv.X[10], c.taken ? 0u : 1u);
        // A spent slice leaves before the link.
        slice_target = 1;
        EXPECT_TRUE(br.run(&rv, 0, 0x1000));
        EXPECT_EQ(rv.PC, successor);
        EXPECT_EQ(rv.cycle_count, 1u);
        slice_target = UINT64_MAX;
    }
}

TEST_F(HandlerProtocol, MisalignedJumpAndBranchTargetsTrap) {
    struct target_case {
        ir_record *ir;
        uint32_t privilege;
    };
    const target_case cases[] = {
        {record(INSN_JAL, 0x1000, 2, 1), PRIV_MACHINE},          // jal x1, .+2
        {record(INSN_JALR, 0x1000, 0, 3, 1), PRIV_SUPERVISOR},   // jalr x3, 0(x1) with bit 1 set
        {record(INSN_BNE, 0x1000, 6, 0, 2, 0), PRIV_USER},       // taken bne to .+6
    };
    const uint32_t targets[] = {0x1002, 0x2002, 0x1006};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ir_record *ir = cases[i].ir;
        const placed_block code = placed(ir);
        if (ir->opcode == INSN_JALR) code.links()->jump_cache = empty_jump_cache();
        rv.X[1] = 0x2002;
        rv.X[2] = 1;
        rv.privilege = cases[i].privilege;
        rv.mcause = rv.scause = rv.mtval = rv.stval = 0xAA;
        rv.short_insn = true;
        traps = 0;
        EXPECT_FALSE(code.run(&rv, 10, 0x1000));
        EXPECT_EQ(traps, 1);
        EXPECT_EQ(rv.PC, targets[i]);
        EXPECT_EQ(rv.cycle_count, 11u);
        EXPECT_FALSE(rv.short_insn);
        bool machine = cases[i].privilege == PRIV_MACHINE;
        EXPECT_EQ(machine ? rv.mcause : rv.scause, 0u);
        EXPECT_EQ(machine ? rv.mtval : rv.stval, 0x1000u);
        EXPECT_EQ(machine ? rv.scause : rv.mcause, 0xAAu);
        if (ir->rd) {
            EXPECT_EQ(rv.X[ir->rd], 0x1004u);
        }
    }
    EXPECT_TRUE(prev_taken);
}

TEST_F(HandlerProtocol, JalFollowsItsLinkOrLeaves) {
    const placed_block target = placed(record(INSN_FENCE, 0x1800));
    const placed_block jal = placed(record(INSN_JAL, 0x1000, 0x800, 0));
    EXPECT_TRUE(jal.run(&rv, 0, 0x1000));
    EXPECT_EQ(rv.PC, 0x1800u);
    EXPECT_EQ(rv.X[0], 0u);
    jal.links()->taken = target.first();
    EXPECT_TRUE(jal.run(&rv, 0, 0x1000));
    EXPECT_EQ(prev_pc, 0x1800u);
    EXPECT_EQ(rv.PC, 0x1804u);
    EXPECT_EQ(rv.cycle_count, 2u);
}

TEST_F(HandlerProtocol, JalrUsesOldRegisterTheMapThenItsCache) {
    // jalr x5, 1(x5) with x5 odd: bit 0 of the target is dropped.
    const placed_block jalr = placed(record(INSN_JALR, 0x1000, 1, 5, 5));
    const jump_cache *cache = jalr.links()->jump_cache = empty_jump_cache();
    const uint32_t target = 0x1840;
    const uint32_t slot = (target >> 2) & 15;
    prev_pc = 0x1000;
    rv.X[5] = target;
    // Not translated yet: back to the step loop at the target.
    EXPECT_TRUE(jalr.run(&rv, 0, 0x1000));
    EXPECT_EQ(rv.PC, target);
    EXPECT_EQ(rv.X[5], 0x1004u);
    EXPECT_EQ(cache->tag[slot], 0xFFFFFFFFu);
    // In the map: entered directly, and remembered.
    block *b = mapped_block({record(INSN_ADDI, target, 1, 6, 6), record(INSN_FENCE, target + 4)});
    rv.X[5] = target;
    EXPECT_TRUE(jalr.run(&rv, 0, 0x1000));
    EXPECT_EQ(rv.PC, target + 8);
    EXPECT_EQ(rv.X[6], 1u);
    EXPECT_EQ(cache->tag[slot], target);
    EXPECT_EQ(cache->target[slot], b->first_exec);
    EXPECT_EQ(prev_pc, 0x1000u);
    // Gone from the map but still cached: the cache is what is used.
    block **slot_of_b = std::find(rv.block_map.map, rv.block_map.map + rv.block_map.capacity, b);
    *slot_of_b = nullptr;
    rv.X[5] = target;
    EXPECT_TRUE(jalr.run(&rv, 0, 0x1000));
    EXPECT_EQ(rv.X[6], 2u);
    EXPECT_EQ(rv.PC, target + 8);
    EXPECT_EQ(rv.cycle_count, 3u);
    *slot_of_b = b;
}

// A chain far longer than any stack could hold when continuations were not
// tail calls: one record linked to itself.
TEST_F(HandlerProtocol, HundredMillionContinuationsRunInConstantStack) {
    const placed_block loop = placed(record(INSN_ADDI, 0x1000, 1, 1, 1));
    loop.links()->taken = loop.first();
    const uint64_t count = 100'000'000;
    slice_target = count;
    EXPECT_TRUE(loop.run(&rv, 0, 0x1000));
    EXPECT_EQ(rv.X[1], count);
    EXPECT_EQ(rv.cycle_count, count);
    // The address travels in the arguments: each pass hands on pc + 4.
    EXPECT_EQ(rv.PC, uint32_t(0x1000 + 4 * count));
}

// ---- base integer semantics ----

using BaseHandlers = StepLoop;

TEST_F(BaseHandlers, ArithmeticOfRegistersAndImmediates) {
    struct alu_case {
        uint16_t kind;
        uint32_t a;
        uint32_t b;  // X[rs2], or the immediate
        uint32_t expected;
    };
    const alu_case cases[] = {
        {INSN_ADD, 0xFFFFFFFF, 2, 1},
        {INSN_SUB, 1, 2, 0xFFFFFFFF},
        {INSN_SLL, 1, 33, 2},  // the amount is taken modulo 32
        {INSN_SLT, 0xFFFFFFFF, 0, 1},
        {INSN_SLT, 0, 0xFFFFFFFF, 0},
        {INSN_SLTU, 0, 0xFFFFFFFF, 1},
        {INSN_SLTU, 5, 5, 0},
        {INSN_XOR, 0xF0F0F0F0, 0xFF00FF00, 0x0FF00FF0},
        {INSN_SRL, 0x80000000, 31, 1},
        {INSN_SRL, 0x80000000, 32, 0x80000000},
        {INSN_SRA, 0x80000000, 4, 0xF8000000},
        {INSN_SRA, 0x40000000, 30, 1},
        {INSN_OR, 0xF0, 0x0F, 0xFF},
        {INSN_AND, 0xF0F0, 0xFF00, 0xF000},
        {INSN_ADDI, 0, uint32_t(-2048), 0xFFFFF800},
        {INSN_SLTI, 0xFFFFFFFE, uint32_t(-1), 1},
        {INSN_SLTI, 0, uint32_t(-1), 0},
        {INSN_SLTIU, 0, uint32_t(-1), 1},  // -1 compares as 0xFFFFFFFF
        {INSN_SLTIU, 0xFFFFFFFE, uint32_t(-1), 1},
        {INSN_SLTIU, 0xFFFFFFFF, uint32_t(-1), 0},
        {INSN_XORI, 0x12345678, uint32_t(-1), 0xEDCBA987},
        {INSN_ORI, 0x80000000, 0x7FF, 0x800007FF},
        {INSN_ANDI, 0xFFFFFFFF, uint32_t(-16), 0xFFFFFFF0},
        {INSN_SLLI, 0x00000003, 31, 0x80000000},
        {INSN_SRLI, 0xFFFFFFFF, 0x403, 0x1FFFFFFF},  // only imm & 31 counts
        {INSN_SRAI, 0x80000000, 31, 0xFFFFFFFF},
        {INSN_SRAI, 0x80000000, 0x403, 0xF0000000},
    };
    for (const alu_case &c : cases) {
        SCOPED_TRACE(testing::Message() << insn_names[c.kind] << " " << std::hex << c.a << ", " << c.b);
        bool immediate = c.kind >= INSN_ADDI && c.kind <= INSN_SRAI;
        ir_record *ir = record(c.kind, 0x1000, immediate ? int32_t(c.b) : 0, 3, 1, 2);
        rv.X[1] = c.a;
        rv.X[2] = c.b;
        EXPECT_TRUE(run(ir, 7, 0x1000));
        EXPECT_EQ(rv.X[3], c.expected);
        EXPECT_EQ(rv.cycle_count, 8u);
        EXPECT_EQ(rv.PC, 0x1004u);
        // With the destination also a source, the old value is used.
        ir->rd = 1;
        rv.X[1] = c.a;
        EXPECT_TRUE(run(ir, 7, 0x1000));
        EXPECT_EQ(rv.X[1], c.expected);
    }
}

TEST_F(BaseHandlers, UpperImmediatesAndNop) {
    rv.X[0] = 0x55;
    EXPECT_TRUE(run(record(INSN_NOP, 0x1000), 0, 0x1000));
    EXPECT_EQ(rv.X[0], 0u);
    EXPECT_TRUE(run(record(INSN_LUI, 0x1000, int32_t(0xABCDE000), 4), 0, 0x1000));
    EXPECT_EQ(rv.X[4], 0xABCDE000u);
    EXPECT_TRUE(run(record(INSN_AUIPC, 0x1000, int32_t(0xFFFFF000), 4), 0, 0x1000));
    EXPECT_EQ(rv.X[4], 0x1000u + 0xFFFFF000u);
    EXPECT_EQ(rv.PC, 0x1004u);
}

TEST_F(BaseHandlers, LoadsExtendByKind) {
    const uint8_t bytes[] = {0x80, 0x7F, 0x00, 0x80, 0xFF};
    memcpy(&ram[0x100], bytes, sizeof bytes);
    struct load_case {
        uint16_t kind;
        uint32_t addr;
        uint32_t expected;
    };
    const load_case cases[] = {
        {INSN_LB, 0x100, 0xFFFFFF80}, {INSN_LBU, 0x100, 0x80},     {INSN_LB, 0x101, 0x7F},
        {INSN_LH, 0x102, 0xFFFF8000}, {INSN_LHU, 0x102, 0x8000},   {INSN_LH, 0x100, 0x7F80},
        {INSN_LW, 0x100, 0x80007F80}, {INSN_LW, 0x101, 0xFF80007F}, {INSN_LHU, 0x103, 0xFF80},
    };
    for (const load_case &c : cases) {
        SCOPED_TRACE(testing::Message() << insn_names[c.kind] << " @ " << std::hex << c.addr);
        // Base register plus a negative offset, wrapping.
        rv.X[10] = c.addr + 16;
        EXPECT_TRUE(run(record(c.kind, 0x1000, -16, 5, 10), 0, 0x1000));
        EXPECT_EQ(rv.X[5], c.expected);
        EXPECT_EQ(last_read, c.addr);
    }
    // A load into x0 still reads.
    last_read = 0;
    rv.X[10] = 0x104;
    EXPECT_TRUE(run(record(INSN_LW, 0x1000, 0, 0, 10), 0, 0x1000));
    EXPECT_EQ(last_read, 0x104u);
    EXPECT_EQ(rv.X[0], 0u);
}

TEST_F(BaseHandlers, StoresWriteTheLowBits) {
    struct store_case {
        uint16_t kind;
        uint32_t addr;
        uint32_t expected_word;  // the word at 0x200 afterwards, from all ones
    };
    const store_case cases[] = {
        {INSN_SB, 0x201, 0xFFFF88FF},
        {INSN_SH, 0x202, 0x7788FFFF},
        {INSN_SW, 0x200, 0x55667788},
        {INSN_SH, 0x201, 0xFF7788FF},
    };
    for (const store_case &c : cases) {
        SCOPED_TRACE(insn_names[c.kind]);
        put(0x200, {0xFFFFFFFF});
        rv.X[10] = c.addr - 4;
        rv.X[11] = 0x55667788;
        EXPECT_TRUE(run(record(c.kind, 0x1000, 4, 0, 10, 11), 0, 0x1000));
        EXPECT_EQ(word_at(0x200), c.expected_word);
        EXPECT_EQ(rv.PC, 0x1004u);
    }
}

TEST_F(BaseHandlers, MisalignedAccessesTrapOnlyWhenNotAllowed) {
    attr.misaligned_ok = false;
    struct access_case {
        uint16_t kind;
        uint32_t addr;
        uint32_t cause;  // 0: no trap
    };
    const access_case cases[] = {
        {INSN_LW, 0x302, 4}, {INSN_LH, 0x301, 4}, {INSN_LHU, 0x303, 4}, {INSN_LB, 0x301, 0},
        {INSN_LW, 0x304, 0}, {INSN_LH, 0x302, 0}, {INSN_SW, 0x301, 6},  {INSN_SH, 0x303, 6},
        {INSN_SB, 0x303, 0}, {INSN_SH, 0x302, 0},
    };
    for (const access_case &c : cases) {
        SCOPED_TRACE(testing::Message() << insn_names[c.kind] << " @ " << std::hex << c.addr);
        put(0x300, {0x11111111, 0x22222222});
        traps = 0;
        rv.X[5] = 0xDEAD;
        rv.X[10] = c.addr;
        rv.X[11] = 0;
        bool load = c.kind <= INSN_LHU;
        ir_record *ir = record(c.kind, 0x1000, 0, load ? 5 : 0, 10, 11);
        EXPECT_EQ(run(ir, 0, 0x1000), c.cause == 0);
        EXPECT_EQ(traps, c.cause ? 1 : 0);
        if (c.cause) {
            EXPECT_EQ(rv.mcause, c.cause);
            EXPECT_EQ(rv.mtval, c.addr);
            EXPECT_EQ(rv.PC, 0x1000u);
            EXPECT_EQ(rv.cycle_count, 1u);
            EXPECT_EQ(rv.X[5], 0xDEADu);
            EXPECT_EQ(word_at(0x300), 0x11111111u);
            EXPECT_EQ(word_at(0x304), 0x22222222u);
        }
    }
}

TEST_F(BaseHandlers, FenceLeavesTheChainEvenWithARecordAfterIt) {
    ir_record *fence = record(INSN_FENCE, 0x1000);
    fence->next = record(INSN_ADDI, 0x1004, 1, 1, 1);
    EXPECT_TRUE(run(fence, 0, 0x1000));
    EXPECT_EQ(rv.PC, 0x1004u);
    EXPECT_EQ(rv.cycle_count, 1u);
    EXPECT_EQ(rv.X[1], 0u);
}

}  // namespace

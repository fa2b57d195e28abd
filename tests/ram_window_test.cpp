// The RAM window: every memory-accessing kind reaches RAM directly where the
// whole access lies in the window and off the watched range, and calls the
// environment for everything else, with the same effects either way.
#include <gtest/gtest.h>

#include <vector>

#include "memory_hart.h"

namespace {

constexpr uint32_t RAM_BYTES = MemoryHart::RAM_BYTES;
constexpr uint32_t WATCH_BASE = 0x8000;
constexpr uint32_t WATCH_SIZE = 0x100;
constexpr uint32_t CODE = 0x1000;
constexpr uint8_t BASE_REG = 1, DEST_REG = 2, VALUE_REG = 3, CONST_REG = 5;

// One memory-accessing kind: its record's shape and its access width.
struct access_kind {
    uint16_t kind;
    uint32_t width;
    bool loads, stores;
};

const access_kind KINDS[] = {
    {INSN_LB, 1, true, false},      {INSN_LBU, 1, true, false},     {INSN_LH, 2, true, false},
    {INSN_LHU, 2, true, false},     {INSN_LW, 4, true, false},      {INSN_SB, 1, false, true},
    {INSN_SH, 2, false, true},      {INSN_SW, 4, false, true},      {INSN_FLW, 4, true, false},
    {INSN_FSW, 4, false, true},     {INSN_LRW, 4, true, false},     {INSN_SCW, 4, false, true},
    {INSN_AMOADDW, 4, true, true},  {INSN_FUSE3, 4, false, true},   {INSN_FUSE4, 4, true, false},
    {INSN_FUSE9, 4, true, false},   {INSN_FUSE10, 4, false, true},  {INSN_FUSE11, 4, true, false},
};

class RamWindow : public MemoryHart {
public:
    int stores_seen = 0;

    void SetUp() override {
        MemoryHart::SetUp();
        on_store = [](MemoryHart *h, uint32_t) { static_cast<RamWindow *>(h)->stores_seen++; };
        for (uint32_t i = 0; i < RAM_BYTES; i++) ram[i] = uint8_t(i * 13 + 7);
    }

    void open_window() { rv.ram = {ram.data(), RAM_BYTES, WATCH_BASE, WATCH_SIZE}; }

    // A record of the kind whose access is at addr once the registers are set.
    ir_record *access_record(const access_kind &k, uint32_t addr) {
        rv.X[BASE_REG] = addr;
        rv.X[VALUE_REG] = 0xA1B2C3D4;
        rv.F[VALUE_REG] = 0x5E6F7081;
        switch (k.kind) {
        case INSN_FUSE9: return record(k.kind, CODE, int32_t(addr), CONST_REG, 0, DEST_REG, 0);
        case INSN_FUSE10: return record(k.kind, CODE, int32_t(addr), CONST_REG, VALUE_REG, 0, 0);
        case INSN_FUSE11: return record(k.kind, CODE, 0, DEST_REG, BASE_REG, 0, 4);
        case INSN_FUSE3:
        case INSN_FUSE4: {
            ir_record *r = record(k.kind, CODE, 0, 0, 0, 0, 2);
            r->group = static_cast<group_entry *>(pool_alloc(rv.group_pool));
            const uint16_t member = k.kind == INSN_FUSE3 ? INSN_SW : INSN_LW;
            r->group[0] = {0, DEST_REG, BASE_REG, VALUE_REG, member, 0};
            r->group[1] = {0, 6, BASE_REG, VALUE_REG, member, 0};
            return r;
        }
        default: return record(k.kind, CODE, 0, DEST_REG, BASE_REG, VALUE_REG);
        }
    }

    // Runs the access once; true when it called the environment for it.
    bool run_access(const access_kind &k, uint32_t addr) {
        ir_record *r = access_record(k, addr);
        last_read = 0xFFFFFFFF;
        stores_seen = 0;
        EXPECT_TRUE(run(r, 0));
        EXPECT_EQ(rv.cycle_count, k.kind >= INSN_FUSE1 ? 2u : 1u);
        return last_read == addr || stores_seen > 0;
    }
};

// Edges of the window and of the watched range: an access of width w at
// addr + widths * w, and whether a load or a store there reaches RAM directly.
struct edge_case {
    const char *where;
    uint32_t addr;
    int32_t widths;
    bool load_direct, store_direct;
};

const edge_case EDGES[] = {
    {"first byte of RAM", 0, 0, true, true},
    {"last bytes of RAM", RAM_BYTES, -1, true, true},
    {"straddles the end of RAM", RAM_BYTES + 1, -1, false, false},
    {"past RAM", RAM_BYTES, 0, false, false},
    {"just below the watched range", WATCH_BASE, -1, true, true},
    {"overlaps the start of the watched range", WATCH_BASE + 1, -1, true, false},
    {"first watched bytes", WATCH_BASE, 0, true, false},
    {"last watched bytes", WATCH_BASE + WATCH_SIZE, -1, true, false},
    {"just past the watched range", WATCH_BASE + WATCH_SIZE, 0, true, true},
    {"register block", 0xFFFFFFC0, 0, false, false},
};

TEST_F(RamWindow, EveryKindAtEveryEdgeActsAsTheCallbacksDo) {
    for (const access_kind &k : KINDS) {
        for (const edge_case &e : EDGES) {
            const uint32_t addr = e.addr + uint32_t(e.widths * int32_t(k.width));
            SCOPED_TRACE(testing::Message() << insn_names[k.kind] << " " << e.where << " @ " << std::hex << addr);
            // The reference: the same record with every access through the callbacks.
            const std::vector<uint8_t> before = ram;
            rv.ram = {};
            rv.cycle_count = 0;
            const bool reference_called = run_access(k, addr);
            EXPECT_TRUE(reference_called);
            const std::vector<uint8_t> reference_ram = ram;
            uint32_t reference_x[32], reference_f[32];
            std::copy(rv.X, rv.X + 32, reference_x);
            std::copy(rv.F, rv.F + 32, reference_f);

            ram = before;
            open_window();
            rv.cycle_count = 0;
            const bool direct = (!k.loads || e.load_direct) && (!k.stores || e.store_direct);
            EXPECT_EQ(run_access(k, addr), !direct);
            EXPECT_TRUE(ram == reference_ram);
            EXPECT_TRUE(std::equal(rv.X, rv.X + 32, reference_x));
            EXPECT_TRUE(std::equal(rv.F, rv.F + 32, reference_f));
            ram = before;
        }
    }
}

// A load run whose second member lies outside the window: the first member,
// which follows a pointer through its own base, runs exactly once.
TEST_F(RamWindow, RunResumesAtTheMemberTheWindowCannotServe) {
    for (uint32_t second : {RAM_BYTES - 2, 0xFFFFFFC0u, 0x40u}) {
        SCOPED_TRACE(testing::Message() << std::hex << second);
        for (bool window : {false, true}) {
            rv.ram = {};
            if (window) open_window();
            put(0x200, {0x300});
            put(0x300, {0x400});
            rv.X[7] = 0x200;
            rv.X[BASE_REG] = second;
            ir_record *r = record(INSN_FUSE4, CODE, 0, 0, 0, 0, 2);
            r->group = static_cast<group_entry *>(pool_alloc(rv.group_pool));
            r->group[0] = {0, 7, 7, 0, INSN_LW, 0};                // lw x7, 0(x7)
            r->group[1] = {0, DEST_REG, BASE_REG, 0, INSN_LW, 0};  // lw x2, 0(x1)
            rv.cycle_count = 0;
            EXPECT_TRUE(run(r, 0));
            EXPECT_EQ(rv.X[7], 0x300u);
            EXPECT_EQ(rv.X[DEST_REG], word_at(second));
            EXPECT_EQ(rv.cycle_count, 2u);
            EXPECT_EQ(rv.PC, CODE + 8);
        }
    }
}

TEST_F(RamWindow, MisalignedAccessesInRamWorkOrTrapAsTheAttributeSays) {
    open_window();
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        attr.misaligned_ok = allowed;
        traps = 0;
        rv.cycle_count = 0;
        ir_record *lw = access_record({INSN_LW, 4, true, false}, 0x203);
        EXPECT_EQ(run(lw, 0), allowed);
        EXPECT_EQ(traps, allowed ? 0 : 1);
        if (allowed) EXPECT_EQ(rv.X[DEST_REG], word_at(0x203));
        ir_record *sh = access_record({INSN_SH, 2, false, true}, 0x301);
        EXPECT_EQ(run(sh, 0), allowed);
        if (allowed) EXPECT_EQ(word_at(0x301) & 0xFFFF, 0xC3D4u);
        EXPECT_EQ(rv.mtval, allowed ? 0u : 0x301u);
    }
}

// A misaligned access traps before anything else is decided: the same trap
// whether the window would serve the address or not, reported with the
// record's address, its count and the cause of its kind (the AMOs report the
// load cause although they also store).
TEST_F(RamWindow, MisalignedAccessesTrapAlikeInsideAndOutsideTheWindow) {
    attr.misaligned_ok = false;
    for (const access_kind &k : KINDS) {
        if (k.width == 1) continue;
        for (bool window : {false, true})
            for (uint32_t addr : {0x203u, RAM_BYTES + 0x41u, WATCH_BASE + 1}) {
                SCOPED_TRACE(testing::Message() << insn_names[k.kind] << (window ? " window" : " no window") << " @ "
                                                << std::hex << addr);
                rv.ram = {};
                if (window) open_window();
                traps = 0;
                rv.cycle_count = 0;
                const std::vector<uint8_t> before = ram;
                EXPECT_FALSE(run(access_record(k, addr), 0));
                EXPECT_EQ(traps, 1);
                EXPECT_EQ(rv.mcause, k.loads ? CAUSE_MISALIGNED_LOAD : CAUSE_MISALIGNED_STORE);
                EXPECT_EQ(rv.mtval, addr);
                EXPECT_EQ(rv.PC, CODE);
                EXPECT_EQ(rv.cycle_count, k.kind >= INSN_FUSE1 ? 2u : 1u);
                EXPECT_TRUE(ram == before);
                if (k.kind == INSN_FUSE9 || k.kind == INSN_FUSE10) EXPECT_EQ(rv.X[CONST_REG], addr);  // the lui's write stays
            }
    }
}

// Translated code is the translation, not the words in RAM: a store over it
// without FENCE.I leaves the old block running.
TEST_F(RamWindow, StoreIntoTranslatedCodeKeepsTheOldTranslation) {
    open_window();
    // addi x6, x6, 1; sw x7, 0(x8); ebreak, with x8 pointing at the addi.
    put(CODE, {rvasm::addi(6, 6, 1), rvasm::sw(7, 0, 8), rvasm::ebreak()});
    rv.X[7] = rvasm::addi(6, 6, 100);
    rv.X[8] = CODE;
    run_from(CODE);
    EXPECT_EQ(rv.X[6], 1u);
    EXPECT_EQ(word_at(CODE), rvasm::addi(6, 6, 100));
    rv.halt = false;
    run_from(CODE);
    EXPECT_EQ(rv.X[6], 2u);
}

}  // namespace

// Arbitrary guest code, translated and run on the board's memory map for a
// bounded number of cycles. Guest RAM sits between inaccessible guards, so
// any host access outside it faults. Every input runs without the
// translation passes, with them, and (where the compiling tier is built in)
// with them and every block compiled at its first entry, on clocks that
// count the guest's instructions: each run must leave the machine the first
// one leaves.
//
// Input: the entry word (its offset in RAM, aligned down to 4, is where the
// code goes and where execution starts), x1..x31, then the code bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_board.h"
#include "jit.h"
#include "log.h"

namespace {

constexpr uint32_t SLICE_CYCLES = 2000;
constexpr int SLICES = 8;
constexpr size_t REGISTER_WORDS = 31;  // x1..x31 after the entry word
constexpr size_t HEADER_BYTES = 4 * (1 + REGISTER_WORDS);

guarded_memory *ram;

struct machine {
    uint32_t X[32], F[32], PC, fcsr, privilege;
    uint32_t csr[20];
    uint64_t cycle_count;
    bool halt, short_insn;
    int32_t stop_requested, dirty_min, dirty_max;
    uint8_t fp_round, fp_flags;
    std::vector<uint8_t> ram;
};

uint32_t input_word(const uint8_t *data, size_t size, size_t index) {
    uint32_t w = 0;
    for (size_t i = 0; i < 4 && 4 * index + i < size; i++) w |= uint32_t(data[4 * index + i]) << 8 * i;
    return w;
}

void snapshot(const rv_state &rv, machine *m) {
    std::memcpy(m->X, rv.X, sizeof m->X);
    std::memcpy(m->F, rv.F, sizeof m->F);
    m->PC = rv.PC;
    m->fcsr = rv.fcsr;
    m->privilege = rv.privilege;
    const uint32_t csr[20] = {rv.mstatus, rv.mtvec,   rv.misa,  rv.mtval,      rv.mcause,   rv.mscratch, rv.mepc,
                              rv.mip,     rv.mideleg, rv.medeleg, rv.sstatus,  rv.stvec,    rv.sip,      rv.sie,
                              rv.scounteren, rv.sscratch, rv.sepc, rv.scause,  rv.stval,    rv.satp};
    std::memcpy(m->csr, csr, sizeof csr);
    m->cycle_count = rv.cycle_count;
    m->halt = rv.halt;
    m->short_insn = rv.short_insn;
    m->stop_requested = board.stop_requested;
    m->dirty_min = board.dirty_min;
    m->dirty_max = board.dirty_max;
    m->fp_round = fp_round_mode;
    m->fp_flags = fp_exception_flags;
    m->ram.assign(ram->base, ram->base + ram->size);
}

// A way of running each input.
struct run_way {
    const char *name;
    bool passes_off, compiled;
};

void run(const uint8_t *data, size_t size, const run_way &way, machine *out) {
    fuzz_reset_board(ram);
    ram->clear();
    const uint32_t entry = input_word(data, size, 0) & (RAM_SIZE - 4);
    if (size > HEADER_BYTES) {
        size_t code = size - HEADER_BYTES;
        if (code > RAM_SIZE - entry) code = RAM_SIZE - entry;
        std::memcpy(ram->base + entry, data + HEADER_BYTES, code);
    }

    static rv_state rv;
    static rv_attr attr;
    fuzz_init_hart(&rv, &attr, SLICE_CYCLES, way.passes_off, way.compiled);
    rv.PC = entry;
    for (uint32_t r = 1; r < 32; r++) rv.X[r] = input_word(data, size, r);
    for (int i = 0; i < SLICES && !rv.halt && !board.stop_requested; i++) rv_run_slice(&rv);
    if (rv.X[0] != 0) {
        std::fprintf(stderr, "x0 is %08X after the run\n", rv.X[0]);
        std::abort();
    }
    snapshot(rv, out);
    rv_translator_free(&rv);
}

// Prints the first difference; true when there is one.
bool differ(const machine &a, const machine &b) {
    for (int r = 0; r < 32; r++)
        if (a.X[r] != b.X[r]) return std::fprintf(stderr, "x%d: %08X against %08X\n", r, a.X[r], b.X[r]), true;
    for (int r = 0; r < 32; r++)
        if (a.F[r] != b.F[r]) return std::fprintf(stderr, "f%d: %08X against %08X\n", r, a.F[r], b.F[r]), true;
    for (int i = 0; i < 20; i++)
        if (a.csr[i] != b.csr[i])
            return std::fprintf(stderr, "csr field %d: %08X against %08X\n", i, a.csr[i], b.csr[i]), true;
    const struct {
        const char *name;
        uint64_t a, b;
    } fields[] = {
        {"PC", a.PC, b.PC},
        {"fcsr", a.fcsr, b.fcsr},
        {"privilege", a.privilege, b.privilege},
        {"cycle_count", a.cycle_count, b.cycle_count},
        {"halt", a.halt, b.halt},
        {"short_insn", a.short_insn, b.short_insn},
        {"stop_requested", uint64_t(a.stop_requested), uint64_t(b.stop_requested)},
        {"dirty_min", uint64_t(a.dirty_min), uint64_t(b.dirty_min)},
        {"dirty_max", uint64_t(a.dirty_max), uint64_t(b.dirty_max)},
        {"rounding mode", a.fp_round, b.fp_round},
        {"fp flags", a.fp_flags, b.fp_flags},
    };
    for (const auto &f : fields)
        if (f.a != f.b)
            return std::fprintf(stderr, "%s: %llX against %llX\n", f.name, (unsigned long long)f.a,
                                (unsigned long long)f.b),
                   true;
    if (a.ram == b.ram) return false;
    for (size_t i = 0; i < a.ram.size(); i++)
        if (a.ram[i] != b.ram[i])
            return std::fprintf(stderr, "RAM byte %05zX: %02X against %02X\n", i, a.ram[i], b.ram[i]), true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_threshold(LOG_ERROR);
    ram = new guarded_memory(RAM_SIZE);
    if (!ram->base) {
        std::fprintf(stderr, "cannot reserve guarded guest memory\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const run_way PLAIN = {"without the passes", true, false};
    static const run_way OTHERS[] = {{"with the passes", false, false}, {"compiled", false, true}};
    static machine plain, other;
    run(data, size, PLAIN, &plain);
    for (const run_way &way : OTHERS) {
        if (way.compiled && !jit_built_in()) continue;
        run(data, size, way, &other);
        if (!differ(plain, other)) continue;
        std::fprintf(stderr, "running %s changes the outcome (first: %s, second: %s)\n", way.name, PLAIN.name,
                     way.name);
        differ(plain, other);
        std::abort();
    }
    return 0;
}

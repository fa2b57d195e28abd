// The hart: its registers, creation attributes and environment callbacks,
// the trap causes it raises and the clock its time counter reads. With
// emulate.h (running it) this is the core's public surface.
#pragma once

#include <cstdint>

#include "arena.h"
#include "memory.h"

struct block;
struct chunk_pool;
struct ordered_map;
struct rv_state;

// The integer registers in number order by their ABI names, as the GNU
// tools print them: X(enumerator, name).
#define RV_INT_REGISTERS(X)                                                                              \
    X(ZERO, zero) X(RA, ra) X(SP, sp) X(GP, gp) X(TP, tp) X(T0, t0) X(T1, t1) X(T2, t2) X(S0, s0) X(S1, s1) \
    X(A0, a0) X(A1, a1) X(A2, a2) X(A3, a3) X(A4, a4) X(A5, a5) X(A6, a6) X(A7, a7) X(S2, s2) X(S3, s3)     \
    X(S4, s4) X(S5, s5) X(S6, s6) X(S7, s7) X(S8, s8) X(S9, s9) X(S10, s10) X(S11, s11) X(T3, t3)          \
    X(T4, t4) X(T5, t5) X(T6, t6)
#define RV_INT_REGISTER_NAME(e, name) #name,
inline constexpr const char *RV_INT_REGISTER_NAMES[32] = {RV_INT_REGISTERS(RV_INT_REGISTER_NAME)};
#undef RV_INT_REGISTER_NAME
static_assert(RV_INT_REGISTER_NAMES[31], "a name for every register");
// Register numbers by ABI name: REG_A0 is x10.
#define RV_INT_REGISTER_NUMBER(e, name) REG_##e,
enum rv_int_register : uint8_t { RV_INT_REGISTERS(RV_INT_REGISTER_NUMBER) };
#undef RV_INT_REGISTER_NUMBER
static_assert(REG_A7 == 17 && REG_T6 == 31);
// The float registers' ABI names.
inline constexpr const char *RV_FLOAT_REGISTER_NAMES[32] = {
    "ft0", "ft1", "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "fs0", "fs1", "fa0", "fa1", "fa2", "fa3", "fa4", "fa5",
    "fa6", "fa7", "fs2", "fs3", "fs4", "fs5", "fs6", "fs7", "fs8", "fs9", "fs10", "fs11", "ft8", "ft9", "ft10", "ft11"};

struct rv_attr {
    memory *mem;             // set by rv_new: the guest memory
    uint64_t mem_size;       // size of guest memory to create
    uint32_t stack_reserve;  // bytes kept free at the top of memory above the argument block
    uint32_t args_reserve;   // bytes between the argument block and the initial stack
    int32_t argc;
    char **argv;
    int32_t log_level;
    struct {
        struct {
            const char *elf_program;  // path of the ELF file to load
        } user;
    } data;
    uint32_t slice_cycles;   // cycle budget of one rv_run_slice
    bool misaligned_ok;      // loads and stores are not checked for alignment
    ordered_map *fd_map;     // guest descriptor -> host stream, made by rv_new
    bool passes_off;         // translate without constant propagation and fusion (testing aid)
    bool jit;                // hot blocks run compiled (where the compiling tier is built in)
    uint32_t jit_threshold;  // entries before a block is compiled; 0 and 1 compile at the first
};

// The environment: the only way the hart reaches memory and the outside world.
struct hart_io {
    uint32_t (*fetch_insn)(rv_state *rv, uint32_t addr);  // 0: no instruction
    uint32_t (*read_word)(rv_state *rv, uint32_t addr);
    uint16_t (*read_half)(rv_state *rv, uint32_t addr);
    uint8_t (*read_byte)(rv_state *rv, uint32_t addr);
    void (*write_word)(rv_state *rv, uint32_t addr, uint32_t value);
    void (*write_half)(rv_state *rv, uint32_t addr, uint16_t value);
    void (*write_byte)(rv_state *rv, uint32_t addr, uint8_t value);
    void (*ecall_hook)(rv_state *rv);
    void (*ebreak_hook)(rv_state *rv);
    void (*memset_hook)(rv_state *rv);
    void (*memcpy_hook)(rv_state *rv);
    void (*trap_hook)(rv_state *rv);
};

// Guest RAM that the handlers reach without a callback: `size` bytes from
// guest address 0 at host address `base`. Stores that touch the `watch_size`
// bytes from `watch_base` still go through the write callbacks, so that the
// environment sees them. A window of size 0 sends every access to the callbacks.
struct ram_window {
    uint8_t *base;
    uint32_t size;
    uint32_t watch_base;
    uint32_t watch_size;
};

// Slots of a new block map, and the most it grows to: at 80 % that holds a
// block for every word of a 1 MiB guest. Entries of the block cache.
inline constexpr uint32_t BLOCK_MAP_INITIAL_CAPACITY = 1024;
inline constexpr uint32_t BLOCK_MAP_MAX_CAPACITY = 1u << 19;
inline constexpr uint32_t BLOCK_CACHE_ENTRIES = 256;

// Open-addressing hash map of translated blocks by start address; the
// capacity is a power of two, and the hash takes as many bits as it needs.
struct block_map {
    uint32_t capacity;
    uint32_t max_capacity;  // the map is cleared, not grown, once this is 80 % full
    uint32_t hash_shift;    // 32 - log2(capacity)
    uint32_t size;
    block **map;
};

// Direct-mapped cache in front of the map; entry i serves addresses with bits 9..2 = i.
struct block_cache {
    uint32_t tag[BLOCK_CACHE_ENTRIES];
    struct block *block[BLOCK_CACHE_ENTRIES];
};

// What the translator did, for profiles: plain counts that cost nothing to keep.
struct translator_counts {
    uint64_t translations;  // blocks translated into the block map
    uint64_t clearings;     // block map emptied because it was full
    uint64_t flushes;       // translations discarded after FENCE.I
};

struct rv_state {
    bool halt;
    uint32_t X[32];
    uint32_t PC;
    rv_attr *attr;
    hart_io io;
    struct ram_window ram;
    uint32_t F[32];  // raw binary32 patterns
    uint32_t fcsr;   // fflags in bits 4..0, frm in bits 7..5
    uint64_t cycle_count;
    uint64_t time_us;
    uint32_t mstatus, mtvec, misa, mtval, mcause, mscratch, mepc, mip, mideleg, medeleg;
    uint32_t sstatus, stvec, sip, sie, scounteren, sscratch, sepc, scause, stval, satp;
    uint32_t privilege;  // 0 user, 1 supervisor, 3 machine
    bool short_insn;     // the last refused word was a 16-bit one
    uint32_t run_resume;  // member at which the general form of a run goes on
    // Members named like their types take the elaborated form, which every compiler accepts.
    struct block_cache block_cache;
    struct block_map block_map;
    chunk_pool *block_pool;
    chunk_pool *record_pool;
    chunk_pool *group_pool;
    struct arena block_arena;       // the records of the blocks in the map
    struct arena block_cold_arena;  // those blocks and their jalr target caches
    bool flush_requested;  // FENCE.I ran: the step loop discards every translation
    bool idle;             // a wfi ended the last slice: the guest waits for something to happen
    // Set by a debugger while it holds breakpoints (null otherwise): no block
    // runs past an address it names, and the step loop returns to its caller
    // before running one. Consulted only when translating and on a miss of
    // the block cache, so a run without it pays nothing.
    bool (*stop_before)(const rv_state *rv, uint32_t pc);
    translator_counts counts;
    struct jit_state *jit;  // the compiling tier's code cache, made at the first compilation
};

inline constexpr uint32_t PRIV_USER = 0;
inline constexpr uint32_t PRIV_SUPERVISOR = 1;
inline constexpr uint32_t PRIV_MACHINE = 3;

// Trap causes raised by the hart.
inline constexpr uint32_t CAUSE_MISALIGNED_FETCH = 0;  // jump or branch target not a multiple of 4
inline constexpr uint32_t CAUSE_ILLEGAL_INSN = 2;      // the decoder refused the word
inline constexpr uint32_t CAUSE_MISALIGNED_LOAD = 4;
inline constexpr uint32_t CAUSE_MISALIGNED_STORE = 6;

// Whether a trap now goes to the supervisor pair of cause and trap value
// (user and supervisor mode) rather than the machine pair.
[[gnu::always_inline]] inline bool trap_in_supervisor_pair(const rv_state *rv) {
    return rv->privilege == PRIV_USER || rv->privilege == PRIV_SUPERVISOR;
}

// The cause and the trap value of the trap just raised.
inline uint32_t trap_cause(const rv_state *rv) { return trap_in_supervisor_pair(rv) ? rv->scause : rv->mcause; }
inline uint32_t trap_value(const rv_state *rv) { return trap_in_supervisor_pair(rv) ? rv->stval : rv->mtval; }

// Fields of fcsr: the accrued exception flags and the rounding mode.
inline constexpr uint32_t FFLAGS_MASK = 0x1F;
inline constexpr uint32_t FRM_SHIFT = 5;
inline constexpr uint32_t FRM_MASK = 0x7;

struct host_time {
    uint64_t seconds;
    uint64_t microseconds;  // always a whole number of milliseconds
};

// Elapsed real time since the program started, in millisecond steps.
host_time host_time_now();

// The clock the time CSR reads: host_time_now unless a run installs its own
// (one derived from the instruction count, for runs that must repeat exactly).
extern host_time (*csr_time_source)();

// Creates the hart, its memory and translator, and loads attr's ELF program.
// A program file that cannot be read or is not an accepted RV32 ELF ends the
// process: "elf_open() failed" is logged at LOG_FATAL and it exits with
// status 1. Null when a segment does not fit in memory, the entry point is
// not a multiple of 4, or the hart or translator pools cannot be allocated.
// A memory that cannot be created (mem_size 0, above MEMORY_MAX_SIZE, or out
// of host memory) aborts as a failed check.
rv_state *rv_new(rv_attr *attr);
void rv_init_regs(rv_state *rv, uint32_t pc);
bool rv_set_pc(rv_state *rv, uint32_t pc);  // false, PC unchanged, unless pc is a multiple of 4
uint32_t rv_get_pc(rv_state *rv);
void rv_set_reg(rv_state *rv, uint32_t reg, uint32_t value);  // x1..x31 only
uint32_t rv_get_reg(rv_state *rv, uint32_t reg);              // 0xFFFFFFFF above x31
void rv_stop(rv_state *rv);
bool rv_stopped(rv_state *rv);

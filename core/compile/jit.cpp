// The compiling tier's driver: counting block entries, compiling a block
// once it is hot, and the code cache the compiled blocks live in.
//
// A compiled block takes the place of its first record's handler, so that
// every way into the block (the step loop, a link, a jalr target cache)
// runs it; it keeps the handler protocol and leaves to the interpreter,
// at the record where it stops, for whatever it does not compile.
#include "jit.h"

#if VELTRIN_JIT_BUILT

#include <sys/mman.h>
#include <unistd.h>

#include <asmjit/x86.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "check.h"
#include "emulate_handler.h"
#include "emulate_step.h"
#include "emulate_table.h"
#include "jit_emit.h"
#include "log.h"

// The code cache: one file mapped twice, writable at one address and
// executable at another, so that no page is ever both.
struct jit_state {
    uint8_t *write_view;
    uint8_t *run_view;
    size_t used;
    std::vector<block *> compiled;  // blocks whose first record runs compiled code
    // The sets of held registers of the compiled code, by their ids.
    std::vector<std::array<uint8_t, JIT_HELD_REGISTERS>> held_sets;
    asmjit::CodeHolder code;        // reused, so that its memory is too
};

namespace {

constexpr size_t JIT_CACHE_BYTES = 32u << 20;
constexpr size_t JIT_CODE_ALIGN = 16;
// Blocks compiled at most together with a hot one: those its links and
// target caches lead to, and theirs in turn.
constexpr size_t JIT_REGION_BLOCKS = 256;

// The executable view, below the program's own code and data where the
// address space allows, so that compiled code reaches the program's globals
// and functions by 32-bit displacements; anywhere else otherwise.
void *map_run_view(int fd) {
    constexpr uintptr_t BELOW = 256u << 20;
    const uintptr_t program = uintptr_t(&slice_target) & ~uintptr_t(0xFFFFF);
    if (program > BELOW) {
        void *near = mmap(reinterpret_cast<void *>(program - BELOW), JIT_CACHE_BYTES, PROT_READ | PROT_EXEC,
                          MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
        if (near != MAP_FAILED) return near;
    }
    return mmap(nullptr, JIT_CACHE_BYTES, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
}

// The two views of a new code cache; null when the host refuses them (the
// blocks then stay with the interpreter).
jit_state *jit_state_new() {
    const int fd = memfd_create("veltrin-jit", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void *write_view = MAP_FAILED, *run_view = MAP_FAILED;
    if (ftruncate(fd, JIT_CACHE_BYTES) == 0) {
        write_view = mmap(nullptr, JIT_CACHE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        run_view = map_run_view(fd);
    }
    close(fd);
    if (write_view == MAP_FAILED || run_view == MAP_FAILED) {
        if (write_view != MAP_FAILED) munmap(write_view, JIT_CACHE_BYTES);
        if (run_view != MAP_FAILED) munmap(run_view, JIT_CACHE_BYTES);
        return nullptr;
    }
    auto *j = new jit_state();
    j->write_view = static_cast<uint8_t *>(write_view);
    j->run_view = static_cast<uint8_t *>(run_view);
    return j;
}

// The code cache of the hart, made at the first compilation; null when it
// cannot be made.
jit_state *jit_cache(rv_state *rv) {
    static bool refused = false;
    if (!rv->jit && !refused) {
        rv->jit = jit_state_new();
        refused = !rv->jit;
    }
    return rv->jit;
}

// The cache starts empty: nothing compiled, no set of held registers.
void jit_empty(jit_state *j) {
    j->compiled.clear();
    j->held_sets.clear();
    j->used = 0;
}

// A full cache while the block map lasts: the compiled blocks run their own
// handlers again, and the cache starts empty.
void jit_drop_compiled(jit_state *j) {
    for (block *b : j->compiled) b->first_exec->handler = b->entry_handler;
    jit_empty(j);
}

// The id of a set of held registers: the same set, the same id.
uint32_t held_id(jit_state *j, const std::array<uint8_t, JIT_HELD_REGISTERS> &guest) {
    const auto known = std::find(j->held_sets.begin(), j->held_sets.end(), guest);
    if (known != j->held_sets.end()) return uint32_t(known - j->held_sets.begin());
    j->held_sets.push_back(guest);
    return uint32_t(j->held_sets.size() - 1);
}

// Where the cache's code runs.
jit_code_range code_range(const jit_state *j) { return {uintptr_t(j->run_view), JIT_CACHE_BYTES}; }

// The blocks a block goes on to, as far as its links and its jalr target
// cache know them.
void successors(rv_state *rv, const block *b, std::vector<block *> *out) {
    const exec_links *links = exec_links_of(b->last_exec);
    auto add = [&](const exec_record *link, uint32_t pc) {
        if (!link) return;
        block *next = lookup_block(rv, pc);
        if (next && next->first_exec == link) out->push_back(next);
    };
    if (b->last_exec->opcode == INSN_JALR) {
        for (int i = 0; i < JUMP_CACHE_SLOTS; i++) add(links->jump_cache->target[i], links->jump_cache->tag[i]);
        return;
    }
    add(links->taken, b->taken_pc);
    add(links->fallthrough, b->end_pc);
}

// The registers that code compiled together holds: those of a compiled block
// it leads to, so that it goes on into that block's code without reloading
// them, else those its records name most.
std::array<uint8_t, JIT_HELD_REGISTERS> held_registers(rv_state *rv, const jit_state *j,
                                                       const std::vector<block *> &blocks) {
    std::vector<block *> next;
    for (const block *b : blocks) successors(rv, b, &next);
    for (const block *n : next) {
        const auto *code = reinterpret_cast<const void *>(n->first_exec->handler);
        if (code_range(j).contains(code) && std::find(blocks.begin(), blocks.end(), n) == blocks.end())
            return j->held_sets[jit_held_id(code)];
    }
    return jit_held_registers(blocks);
}

// Emits blocks together at `base`, each aligned, their links into each
// other direct jumps; false when asmjit fails. compiles[i] tells whether
// block i compiles its first record.
bool emit_region_at(rv_state *rv, jit_state *j, const std::vector<block *> &blocks, uint64_t base,
                    jit_region *region, std::vector<bool> *compiles) {
    asmjit::CodeHolder &code = j->code;
    code.reset(asmjit::ResetPolicy::kSoft);
    if (code.init(asmjit::Environment::host(), base) != asmjit::kErrorOk) return false;
    asmjit::x86::Assembler a(&code);
    const std::array<uint8_t, JIT_HELD_REGISTERS> guest = held_registers(rv, j, blocks);
    *region = {{}, {guest, held_id(j, guest)}, a.newLabel(), a.newLabel(), a.newLabel(), a.newLabel(), a.newLabel()};
    for (block *b : blocks) region->blocks.push_back({b, a.newLabel(), a.newLabel()});
    *compiles = jit_emit_region(a, rv, code_range(j), *region);
    return code.flatten() == asmjit::kErrorOk && code.resolveUnresolvedLinks() == asmjit::kErrorOk &&
           code.relocateToBase(base) == asmjit::kErrorOk;
}

// Host code for blocks, compiled together at the cache's next free place
// (after emptying the cache when they do not fit); each block whose first
// record compiles then runs it.
void jit_compile(rv_state *rv, jit_state *j, const std::vector<block *> &blocks) {
    jit_region region;
    std::vector<bool> compiles;
    for (bool emptied = false;; emptied = true) {
        const uint64_t base = uint64_t(uintptr_t(j->run_view + j->used));
        if (!emit_region_at(rv, j, blocks, base, &region, &compiles)) return;
        if (j->code.codeSize() <= JIT_CACHE_BYTES - j->used) break;
        if (emptied) return;
        jit_drop_compiled(j);
    }
    const size_t size = j->code.codeSize();
    j->code.copyFlattenedData(j->write_view + j->used, size, asmjit::CopySectionFlags::kPadSectionBuffer);
    for (size_t i = 0; i < blocks.size(); i++) {
        if (!compiles[i]) continue;
        const uint64_t at = j->code.labelOffsetFromBase(region.blocks[i].entry);
        blocks[i]->first_exec->handler = reinterpret_cast<insn_handler>(j->run_view + j->used + at);
        j->compiled.push_back(blocks[i]);
    }
    j->used += (size + JIT_CODE_ALIGN - 1) & ~(JIT_CODE_ALIGN - 1);
}

// The entry count of a block the tier has tried to compile: it is tried once.
constexpr uint32_t JIT_TRIED = UINT32_MAX;

// A hot block and the blocks it leads to, compiled together: the loop or
// the calls the hot block lies in, so that compiled code runs on in
// compiled code, the region's links into itself as direct jumps.
void jit_compile_region(rv_state *rv, block *hot) {
    jit_state *j = jit_cache(rv);
    if (!j) return;
    std::vector<block *> queue = {hot}, region;
    for (size_t i = 0; i < queue.size() && region.size() < JIT_REGION_BLOCKS; i++) {
        block *b = queue[i];
        if (b->entries == JIT_TRIED) continue;
        b->entries = JIT_TRIED;
        region.push_back(b);
        successors(rv, b, &queue);
    }
    jit_compile(rv, j, region);
}

}  // namespace

bool jit_built_in() { return true; }
const char *jit_description() { return "x86-64 (asmjit)"; }

void jit_block_placed(rv_state *rv, block *b) {
    b->entries = 0;
    b->entry_handler = b->first_exec->handler;
    // A block just placed has no links yet: its region is itself.
    if (rv->attr->jit_threshold <= 1) jit_compile_region(rv, b);
}

void jit_block_entered(rv_state *rv, block *b) {
    if (b->entries < rv->attr->jit_threshold && ++b->entries == rv->attr->jit_threshold) jit_compile_region(rv, b);
}

void jit_drop_code(rv_state *rv) {
    // The blocks themselves are gone with the map.
    jit_empty(rv->jit);
}

void jit_free(rv_state *rv) {
    if (!rv->jit) return;
    munmap(rv->jit->write_view, JIT_CACHE_BYTES);
    munmap(rv->jit->run_view, JIT_CACHE_BYTES);
    delete rv->jit;
    rv->jit = nullptr;
}

#else

bool jit_built_in() { return false; }
const char *jit_description() { return "not built"; }
void jit_block_placed(rv_state *, block *) {}
void jit_block_entered(rv_state *, block *) {}
void jit_drop_code(rv_state *) {}
void jit_free(rv_state *) {}

#endif

// A record as a placed block runs it: what the handlers read of a
// translated instruction or fused group, its members and its block's links.
#pragma once

#include <cstdint>

#include "insn.h"

// Target cache of one jalr record: slot i holds a target whose bits 5..2 are i.
inline constexpr int JUMP_CACHE_SLOTS = 16;
struct jump_cache {
    uint32_t tag[JUMP_CACHE_SLOTS];
    exec_record *target[JUMP_CACHE_SLOTS];
};

// A record as a placed block runs it: the fields of its ir_record that the
// handlers read, in 24 bytes, so that a block's records lie side by side,
// eight in three cache lines. A run's members follow it in the slots after
// it, and the last record of a block has its links in the slot after those.
struct exec_record {
    insn_handler handler;
    int32_t imm;
    int32_t imm_extra;
    uint8_t opcode;
    uint8_t rd;
    uint8_t rs1;
    uint8_t rs2;
    uint8_t rm;
    uint8_t carried_rd;
    uint8_t carried_rs1;
    bool last;  // the block's last record
};

// The links of a placed block's last record: the blocks to run next, in the
// slot of a record (24 bytes with 64-bit pointers, 20 in WebAssembly).
struct exec_links {
    exec_record *taken;  // on the taken side, after jal or a cut
    union {
        exec_record *fallthrough;       // on the not-taken side
        struct jump_cache *jump_cache;  // jalr, which is never linked
    };
    uint8_t unused[sizeof(exec_record) - 2 * sizeof(exec_record *)];
};
static_assert(sizeof(exec_links) == sizeof(exec_record));
static_assert(sizeof(void *) != 8 || sizeof(exec_record) == 24);
static_assert(INSN_KIND_COUNT <= 256, "a kind fits the placed record's byte");

// The slots a group of n members takes after its record.
constexpr uint32_t exec_group_slots(uint32_t n) {
    return uint32_t((n * sizeof(group_entry) + sizeof(exec_record) - 1) / sizeof(exec_record));
}

// The slots of a record with n members: itself and its group.
constexpr uint32_t exec_record_slots(uint32_t members) { return 1 + exec_group_slots(members); }

// The members of a run, right after its record.
inline const group_entry *exec_group_of(const exec_record *r) { return reinterpret_cast<const group_entry *>(r + 1); }


# Code shaped for the translator's constant propagation and macro-op fusion:
# computations on constants, branches on constants, loads into x0, and the
# pairs and runs that fusion groups. Run under qemu as well, so every value
# the passes fold or fuse is checked against real execution.
    .option norvc
    .text
    .balign 4

# ---- folds ----

# Each result goes to the next word of out (a0).
.macro FOLD op, a, b
    li a1, \a
    li a2, \b
    \op a3, a1, a2
    sw a3, 0(a0)
    addi a0, a0, 4
.endm

.macro FOLD_IMM op, a, imm
    li a1, \a
    \op a3, a1, \imm
    sw a3, 0(a0)
    addi a0, a0, 4
.endm

.macro FOLD_ALL a, b
    FOLD add, \a, \b
    FOLD sub, \a, \b
    FOLD sll, \a, \b
    FOLD slt, \a, \b
    FOLD sltu, \a, \b
    FOLD xor, \a, \b
    FOLD srl, \a, \b
    FOLD sra, \a, \b
    FOLD or, \a, \b
    FOLD and, \a, \b
    FOLD mul, \a, \b
    FOLD mulh, \a, \b
    FOLD mulhsu, \a, \b
    FOLD mulhu, \a, \b
    FOLD div, \a, \b
    FOLD divu, \a, \b
    FOLD rem, \a, \b
    FOLD remu, \a, \b
.endm

.macro FOLD_IMM_ALL a, imm, sh
    FOLD_IMM addi, \a, \imm
    FOLD_IMM slti, \a, \imm
    FOLD_IMM sltiu, \a, \imm
    FOLD_IMM xori, \a, \imm
    FOLD_IMM ori, \a, \imm
    FOLD_IMM andi, \a, \imm
    FOLD_IMM slli, \a, \sh
    FOLD_IMM srli, \a, \sh
    FOLD_IMM srai, \a, \sh
.endm

    .globl fold_values
# uint32_t *fold_values(uint32_t *out): returns the end of what it wrote
fold_values:
    FOLD_ALL 7, 0
    FOLD_ALL 0x80000000, -1
    FOLD_ALL -7, 2
    FOLD_ALL 0x12345678, 33
    FOLD_ALL -1, -1
    FOLD_ALL 0x7fffffff, 0x80000000
    FOLD_IMM_ALL 5, -1, 0
    FOLD_IMM_ALL 0x80000000, 2047, 31
    FOLD_IMM_ALL -2048, -2048, 1
    # auipc: a pc-relative address folds to a constant; load through it
1:  auipc a1, %pcrel_hi(fold_word)
    addi a1, a1, %pcrel_lo(1b)
    lw a3, 0(a1)
    sw a3, 0(a0)
    addi a0, a0, 4
    ret

# Each of the six branches on constants, taken and not: bit i of the result
# is set when case i took its branch.
.macro BRANCH_CASE op, a, b, bit
    li t0, \a
    li t1, \b
    \op t0, t1, 1f
    j 2f
1:  li t2, 1 << \bit
    or a0, a0, t2
2:
.endm

    .globl branch_folds
# uint32_t branch_folds(void)
branch_folds:
    li a0, 0
    BRANCH_CASE beq, 5, 5, 0
    BRANCH_CASE beq, 5, 6, 1
    BRANCH_CASE bne, 5, 6, 2
    BRANCH_CASE bne, -1, -1, 3
    BRANCH_CASE blt, -1, 1, 4
    BRANCH_CASE blt, 1, -1, 5
    BRANCH_CASE bge, -1, -1, 6
    BRANCH_CASE bge, -2, -1, 7
    BRANCH_CASE bltu, 1, -1, 8
    BRANCH_CASE bltu, -1, 1, 9
    BRANCH_CASE bgeu, -1, 1, 10
    BRANCH_CASE bgeu, 0, 1, 11
    ret

    .globl x0_after_loads
# uint32_t x0_after_loads(const uint32_t *p): x0 stays 0 after loads into it,
# inside a load run and alone
x0_after_loads:
    lw x0, 0(a0)
    lw a1, 4(a0)
    lw x0, 8(a0)
    addi a2, x0, 3
    add a1, a1, a2
    lb x0, 1(a0)
    xori a3, x0, 0x40
    add a0, a1, a3
    ret

# ---- fusion ----

    .globl copy_run
# void copy_run(uint32_t *dst, const uint32_t *src): twelve lw then seventeen sw
copy_run:
    lw a2, 0(a1)
    lw a3, 4(a1)
    lw a4, 8(a1)
    lw a5, 12(a1)
    lw a6, 16(a1)
    lw a7, 20(a1)
    lw t0, 24(a1)
    lw t1, 28(a1)
    lw t2, 32(a1)
    lw t3, 36(a1)
    lw t4, 40(a1)
    lw t5, 44(a1)
    sw t5, 0(a0)
    sw t4, 4(a0)
    sw t3, 8(a0)
    sw t2, 12(a0)
    sw t1, 16(a0)
    sw t0, 20(a0)
    sw a7, 24(a0)
    sw a6, 28(a0)
    sw a5, 32(a0)
    sw a4, 36(a0)
    sw a3, 40(a0)
    sw a2, 44(a0)
    sw a2, 48(a0)
    sw a3, 52(a0)
    sw a4, 56(a0)
    sw a5, 60(a0)
    sw a0, 64(a0)
    sub t6, a0, a0
    sw t6, 64(a0)
    ret

    .globl long_load_run
# uint32_t long_load_run(const uint32_t *p): twenty lw, the later ones win
long_load_run:
    .irp off, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36
    lw a2, \off(a0)
    lw a3, \off+4(a0)
    .endr
    xor a0, a2, a3
    ret

    .globl chase
# uint32_t chase(const uint32_t *node): a load run whose bases are its own results
chase:
    lw a0, 0(a0)
    lw a0, 0(a0)
    lw a0, 0(a0)
    lw a0, 4(a0)
    ret

    .globl shift_mix
# uint32_t shift_mix(uint32_t x)
shift_mix:
    slli a0, a0, 3
    srai a0, a0, 5
    srli a1, a0, 7
    slli a0, a0, 1
    srai a1, a1, 2
    srli a2, a1, 31
    slli a3, a2, 30
    srai a3, a3, 30
    xor a0, a0, a1
    xor a0, a0, a3
    ret

    .globl addi_run
# uint32_t addi_run(uint32_t x)
addi_run:
    addi a0, a0, 1
    addi a0, a0, 2
    addi a1, a0, -100
    addi a0, a1, 2047
    addi a0, a0, -2048
    xor a0, a0, a1
    ret

    .globl lui_pairs
# uint32_t lui_pairs(uint32_t x): lui with add, lw and sw
lui_pairs:
    lui t0, 0x12345
    add a0, a0, t0
    lui t1, 0x7
    add a0, t1, a0
    lui t2, %hi(fold_word)
    lw a1, %lo(fold_word)(t2)
    add a0, a0, a1
    lui t3, %hi(lui_store)
    sw a0, %lo(lui_store)(t3)
    lui t4, 0xabcde
    addi t4, t4, -0x123
    add a0, a0, t4
    ret

    .globl sum_words
# uint32_t sum_words(const uint32_t *p, uint32_t n): lw and advance, then the
# loop's step and test
sum_words:
    li a3, 0
1:  lw a2, 0(a0)
    addi a0, a0, 4
    add a3, a3, a2
    addi a1, a1, -1
    bnez a1, 1b
    mv a0, a3
    ret

    .globl count_down
# uint32_t count_down(uint32_t n), n > 0; the second loop's step writes
# another register than the one it reads
count_down:
    li a1, 0
    li a2, 0
1:  addi a0, a0, -1
    bnez a0, 1b
2:  addi a1, a1, 3
    xor a2, a2, a1
    addi a0, a1, -30
    bnez a0, 2b
    add a0, a1, a2
    ret

    .data
    .balign 4
fold_word:
    .word 0x5eed1234
    .globl lui_store
lui_store:
    .word 0

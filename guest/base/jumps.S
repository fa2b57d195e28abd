# Indirect jumps through one jalr call site to several targets, two of which
# share a slot of its target cache; odd targets; the link register is also
# the base register. Each target returns through a jalr of its own.
    .option norvc
    .text
    .globl jalr_dispatch
    .balign 4
# uint32_t jalr_dispatch(uint32_t calls)
jalr_dispatch:
    mv t3, a0
    li a0, 0
    li t4, 0
    la t5, jump_targets
1:  andi t6, t4, 3
    slli t6, t6, 2
    add t6, t5, t6
    lw t0, 0(t6)
    ori t0, t0, 1           # bit 0 of the target is dropped
    jalr t0, 0(t0)          # jumps with the old t0, then t0 = the address after it
2:  la t1, 2b
    sub t1, t0, t1          # 0 when t0 holds the return address
    add a0, a0, t1
    # The same through an immediate: base two below the target, offset 3.
    lw t0, 0(t6)
    addi t0, t0, -2
    jalr t0, 3(t0)
3:  la t1, 3b
    sub t1, t0, t1
    add a0, a0, t1
    addi t4, t4, 1
    bne t4, t3, 1b
    ret

    .balign 64
target_a:                   # target cache slot 0
    addi a0, a0, 1
    jalr x0, 0(t0)
    .balign 64
target_b:                   # slot 0 as well
    addi a0, a0, 16
    jalr x0, 0(t0)
    .balign 64
    nop
    nop
target_c:                   # slot 2
    slli a0, a0, 1
    jalr x0, 0(t0)
    .balign 64
    nop
    nop
    nop
    nop
    nop
target_d:                   # slot 5
    xori a0, a0, 0x55
    jalr x0, 0(t0)

    .section .rodata
    .balign 4
jump_targets:
    .word target_a, target_b, target_c, target_d

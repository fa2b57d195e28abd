# Counted loops and the instruction pairs and runs that fusion joins.
    .include "header.inc"
    seed_header 0x1000, 0, 0x8000, 0, 0, 0, 0, 0, 0, 0, 0x2000, 10
    .option norvc
    li t0, 5
1:  addi t0, t0, -1
    bne t0, x0, 1b
    lui a2, 0x12
    addi a2, a2, 0x345
    lui a3, 0x2
    lw a4, 16(a3)
    lui a3, 0x2
    sw a4, 32(a3)
    lui s2, 1
    lui s3, 2
    lui s4, 3
    lw t1, 0(a0)
    lw t2, 4(a0)
    lw t3, 8(a0)
    lw t4, 0(a0)
    addi a0, a0, 4
    sw t1, 0(a0)
    sw t2, 4(a0)
    sw t3, 8(a0)
    slli t1, t1, 3
    srli t2, t2, 1
    srai t3, t3, 2
    addi t4, t4, 1
    addi t5, t5, 2
    addi t6, t6, 3
    lw t4, 0(a0)
    addi a0, a0, -8
    lui a5, 0xFFFFF
    addi a5, a5, -2048
    lui a6, 0x1
    lw a7, -4(a6)
    lui a6, 0x1
    sw a7, -8(a6)
    li t0, -3
2:  addi t0, t0, 1
    bne t0, x0, 2b
    lui s5, 0x80000
    add s6, s5, a1
    li a7, 93
    ecall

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
    lui s5, 0x80000
    add s6, s5, a1
    li a7, 93
    ecall

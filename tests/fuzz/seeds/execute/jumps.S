# Jumps, calls through a register, and the six branches both ways.
    .include "header.inc"
    seed_header 0x1000, 0, 0x8000, 0, 0, 1, 2, -1
    .option norvc
    li s2, 3
1:  jal ra, 3f
    addi s2, s2, -1
    bnez s2, 1b
    beq t0, t1, 2f
    bne t0, t1, 2f
2:  blt t2, t0, 2f
    bge t2, t0, 2f
2:  bltu t2, t0, 2f
    bgeu t2, t0, 2f
2:  auipc a0, 0
    addi a0, a0, 16
    jalr a1, 0(a0)
    nop
    nop
    j 4f
3:  jalr x0, 0(ra)
4:  jal x0, 4b

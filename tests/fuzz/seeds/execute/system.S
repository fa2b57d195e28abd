# CSRs, fences, the board's registers and a numbered HALT.
    .include "header.inc"
    seed_header 0x1000, 0, 0x8000, 0, 0, 0xFFFFFFC0, 0x41, 0xFFFFFFD0, 0x40, 0x95
    .option norvc
    csrr a0, cycle
    csrr a0, instret
    csrr a0, time
    csrr a0, mstatus
    csrw mscratch, a0
    csrrs a1, mscratch, t1
    csrrc a1, mscratch, t1
    csrwi mtvec, 8
    fence
    fence.i
    sw t1, 8(t0)
    sb t1, 9(t0)
    li a2, 1
    sw a2, 4(t2)
    sw fp, 0(t2)
    sw x0, 0(t2)
    sw x0, 0(t2)
    sw x0, 0(t2)
    sw x0, 0(t2)
    sw s1, 0(t2)
    sw x0, 0(t2)
    lw a3, 0(t2)
    li a2, 5
    sw a2, 4(t2)
    sw x0, 0(t2)
    lw a3, 8(t2)
    lw a4, 12(t2)
    lw a5, 0(t0)
    lh a5, 2(t0)
    la a6, 1f
    csrw mepc, a6
    mret
1:  wfi
    lui x0, 7
    ebreak

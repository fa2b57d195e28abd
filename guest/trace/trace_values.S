# One instruction of each way of writing, in a straight line, for the values
# a trace shows: integer and float destinations, stores of each width, an
# AMO and sc.w, CSR writes and reads, float flags, links.
    .option norvc
    .text

    .globl trace_values
    .type trace_values, @function
    .balign 4
# void trace_values(void)
trace_values:
    mv t1, ra
    la t0, values_cell
    fscsr zero
    csrw mscratch, zero
    li a0, -2
    lui a1, 0x12345
    sb a0, 0(t0)
    sh a0, 2(t0)
    sw a1, 4(t0)
    lbu a2, 0(t0)
    lh a3, 2(t0)
    addi zero, a0, 1
    amoadd.w a4, a0, (t0)
    sc.w a5, a1, (t0)
    csrrw a6, mscratch, a1
    csrrs a7, mscratch, zero
    csrrsi s2, mscratch, 3
    fmv.w.x ft0, a1
    fmv.w.x ft5, zero
    flw ft1, 8(t0)
    flw ft2, 12(t0)
    fadd.s ft3, ft1, ft2
    fsw ft3, 16(t0)
    fdiv.s ft4, ft1, ft5
    fcvt.w.s s3, ft3
    csrrw s4, fflags, zero
    jal ra, values_next
values_next:
    jr t1
    .size trace_values, .-trace_values

    .data
    .balign 4
values_cell:
    .word 0, 0
    .float 1.5, 2.25
    .word 0

# A loop of known instructions, then the events a trace shows: a FENCE.I, a
# semihosting service and an illegal instruction word.
    .option norvc
    .text

    .globl trace_loop
    .type trace_loop, @function
    .balign 4
# uint32_t trace_loop(uint32_t n), n > 0
trace_loop:
    li a1, 0
    la a2, trace_cell
trace_loop_head:
    slli a3, a0, 2
    add a1, a1, a3
    xor a1, a1, a0
    sw a1, 0(a2)
    lw a4, 0(a2)
    sub a1, a4, a0
    addi a0, a0, -1
    bne a0, zero, trace_loop_head
    mv a0, a1
    ret
    .size trace_loop, .-trace_loop

    .globl trace_end
    .type trace_end, @function
    .balign 4
# void trace_end(void): writes "X" through semihosting and never returns.
trace_end:
    fence.i
    li a0, 3
    la a1, trace_char
    slli zero, zero, 0x1f
    ebreak
    srai zero, zero, 7
trace_illegal:
    .word 0xffffffff
    .size trace_end, .-trace_end

    .data
trace_cell:
    .word 0
trace_char:
    .byte 'X'

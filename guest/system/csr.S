# CSR reads at exact points of the instruction stream, and mret.
    .option norvc
    .text
    .balign 4

# uint32_t cycle_span(void): cycle read, five instructions, cycle read again.
    .globl cycle_span
cycle_span:
    csrr a1, cycle
    addi t0, a1, 1
    addi t1, t0, 2
    xor t2, t0, t1
    add t0, t2, a1
    sub t1, t0, t2
    csrr a2, cycle
    sub a0, a2, a1
    ret

# uint32_t cycle_span_linked(void): the same across a jump into another block.
    .globl cycle_span_linked
cycle_span_linked:
    csrr a1, cycle
    j 1f
1:  addi t0, a1, 1
    csrr a2, cycle
    sub a0, a2, a1
    ret

# uint32_t instret_after_cycle(void): instret read right after cycle, minus cycle.
    .globl instret_after_cycle
instret_after_cycle:
    csrr a1, cycle
    csrr a2, instret
    sub a0, a2, a1
    ret

# uint32_t mret_to(uint32_t mstatus): mret with that mstatus to the next
# instruction; returns mstatus as mret left it.
    .globl mret_to
mret_to:
    csrw mstatus, a0
    la t0, 1f
    csrw mepc, t0
    mret
1:  csrr a0, mstatus
    ret

# void misaligned_jump(void): a jal two bytes ahead.
    .globl misaligned_jump
misaligned_jump:
    jal x0, . + 2

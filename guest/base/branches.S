# The six conditional branches, each taken or not by its operands.
    .option norvc
    .text
    .globl branch_outcomes
    .balign 4
# uint32_t branch_outcomes(uint32_t a, uint32_t b): bit i set when branch i
# (beq, bne, blt, bge, bltu, bgeu) is taken.
branch_outcomes:
    li a2, 0
    beq a0, a1, 1f
    j 2f
1:  ori a2, a2, 1
2:  bne a0, a1, 1f
    j 2f
1:  ori a2, a2, 2
2:  blt a0, a1, 1f
    j 2f
1:  ori a2, a2, 4
2:  bge a0, a1, 1f
    j 2f
1:  ori a2, a2, 8
2:  bltu a0, a1, 1f
    j 2f
1:  ori a2, a2, 16
2:  bgeu a0, a1, 1f
    j 2f
1:  ori a2, a2, 32
2:  mv a0, a2
    ret

    .globl count_down
# uint32_t count_down(uint32_t n): a loop closed by a backward branch.
count_down:
    li a1, 0
1:  addi a1, a1, 3
    addi a0, a0, -1
    bnez a0, 1b
    mv a0, a1
    ret

# FENCE.I a million times in a loop.
    .option norvc
    .text
    .globl fencei_loop
    .balign 4
# uint32_t fencei_loop(uint32_t n)
fencei_loop:
    li a1, 0
1:  fence.i
    addi a1, a1, 2
    addi a0, a0, -1
    bnez a0, 1b
    mv a0, a1
    ret

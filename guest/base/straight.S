# Straight-line code several pages long: the translator cuts it at every
# 4 KiB page edge and the blocks continue into each other through links.
    .option norvc
    .text
    .globl straight_line
    .balign 4
# uint32_t straight_line(uint32_t seed)
straight_line:
    li a1, 0x9E3779B9
    .rept 1600
    addi a0, a0, 0x3A5
    xor a0, a0, a1
    slli a2, a0, 5
    srli a1, a0, 3
    add a0, a0, a2
    .endr
    xor a0, a0, a1
    ret

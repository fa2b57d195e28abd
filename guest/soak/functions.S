# SOAK_FUNCTIONS small functions, each a block of its own with a run of lui
# records, a run of lw records and a return through jalr, so that every one
# that is translated takes a block, records, a fused-group array and a jalr
# target cache, all of which the block map's clearing must give back.
    .option norvc
    .altmacro
    .equ SOAK_FUNCTIONS, 2048

    .macro soak_function n
    .text
    .balign 4
soak_function_\n:
    lui t0, \n
    lui t1, \n + 1
    lui t2, \n + 2
    lw t3, 0(sp)
    lw t4, 4(sp)
    add a0, a0, t0
    ret
    .section .rodata
    .word soak_function_\n
    .endm

    .section .rodata
    .balign 4
    .globl soak_table
soak_table:
    .set n, 0
    .rept SOAK_FUNCTIONS
    soak_function %n
    .set n, n + 1
    .endr

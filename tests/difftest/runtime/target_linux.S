# Output and exit of a generated program as a static Linux executable:
# the write and exit system calls.
    .option norvc
    .equ SYS_WRITE, 64
    .equ SYS_EXIT, 93
    .equ STDOUT, 1

    .text
    .globl difftest_emit
# a0: text, a1: length. Writes until everything is out; exits with status 1
# when the write fails.
difftest_emit:
    mv t0, a0
    mv t1, a1
1:  beqz t1, 2f
    li a0, STDOUT
    mv a1, t0
    mv a2, t1
    li a7, SYS_WRITE
    ecall
    blez a0, 3f
    add t0, t0, a0
    sub t1, t1, a0
    j 1b
2:  ret
3:  li a0, 1
    li a7, SYS_EXIT
    ecall

    .globl difftest_exit
difftest_exit:
    li a0, 0
    li a7, SYS_EXIT
    ecall

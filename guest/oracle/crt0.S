# Entry of a guest program built to run under qemu-riscv32 (Linux user mode)
# as the oracle of the same program on the board.
    .option norvc
    .text
    .globl _start
_start:
    .option push
    .option norelax
    la gp, __global_pointer$
    .option pop
    la tp, oracle_tls
    call main
    call exit

    .bss
    .balign 16
oracle_tls:
    .skip 256

# Instruction sequences that end a run, assembled here and run by run_words
# from an address of the test's choosing.
    .option norvc

    .section .rodata
    .balign 4
    .globl halt_code, halt_code_end
halt_code:
    lui x0, 0x12
    ebreak
halt_code_end:

    .globl wide_halt_code, wide_halt_code_end
wide_halt_code:
    lui x0, 0x103
    ebreak
wide_halt_code_end:

    .globl after_nop_code, after_nop_code_end
after_nop_code:
    addi x0, x0, 0
    ebreak
after_nop_code_end:

    .globl ebreak_code, ebreak_code_end
ebreak_code:
    ebreak
ebreak_code_end:

# The semihosting sequence without its second marker.
    .globl first_marker_code, first_marker_code_end
first_marker_code:
    slli x0, x0, 0x1f
    ebreak
first_marker_code_end:

    .globl ecall_code, ecall_code_end
ecall_code:
    ecall
ecall_code_end:

    .globl misaligned_jal_code, misaligned_jal_code_end
misaligned_jal_code:
    jal x0, . + 2
misaligned_jal_code_end:

    .text
    .balign 4
# void run_words(uint32_t target, const uint32_t *begin, const uint32_t *end)
# Copies the words to target and jumps there with ra = 0x1234.
    .globl run_words
run_words:
    mv t1, a0
1:  bgeu a1, a2, 2f
    lw t0, 0(a1)
    sw t0, 0(t1)
    addi a1, a1, 4
    addi t1, t1, 4
    j 1b
2:  fence.i
    li ra, 0x1234
    jr a0

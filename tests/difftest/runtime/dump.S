# End of every generated program: saves the registers and fcsr at fixed
# offsets from the data pointer x31 (the one register the program never
# writes), so that nothing the runtime does afterwards can disturb them,
# then reports them with the data area's checksums.
    .option norvc
    .equ SAVE_X, 1536        # from x31, the middle of the 3 KiB data area
    .equ SAVE_F, SAVE_X + 128
    .equ SAVE_FCSR, SAVE_F + 128

    .section .data.save, "aw"
    .balign 4
    .globl difftest_save
difftest_save:
    .space 32 * 4 + 32 * 4 + 4

    .section .bss
    .balign 16
difftest_stack:
    .space 4096
difftest_stack_top:

    .section .text.dump, "ax"
    .globl difftest_dump
difftest_dump:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    sw x\n, SAVE_X + 4 * \n(x31)
    .endr
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    fsw f\n, SAVE_F + 4 * \n(x31)
    .endr
    csrrs t0, fcsr, x0
    sw t0, SAVE_FCSR(x31)
    la sp, difftest_stack_top
    call difftest_report
1:  j 1b

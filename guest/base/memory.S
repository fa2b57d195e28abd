# Every load and store width, with base-register offsets on both sides.
    .option norvc
    .text
    .balign 4
    .globl load_lb, load_lbu, load_lh, load_lhu, load_lw, store_sb, store_sh, store_sw
load_lb:  lb a0, -3(a0)
          ret
load_lbu: lbu a0, -3(a0)
          ret
load_lh:  lh a0, 5(a0)
          ret
load_lhu: lhu a0, 5(a0)
          ret
load_lw:  lw a0, -2047(a0)
          ret
store_sb: sb a1, 2047(a0)
          ret
store_sh: sh a1, -6(a0)
          ret
store_sw: sw a1, 9(a0)
          ret

# Two loops of two instructions each: hot(n) and cold(n) run 2n + 1
# instructions, their return included.
    .option norvc
    .text

    .globl hot
    .type hot, @function
    .balign 4
hot:
    addi a0, a0, -1
    bnez a0, hot
    ret
    .size hot, .-hot

    .globl cold
    .type cold, @function
    .balign 4
cold:
    addi a0, a0, -1
    bnez a0, cold
    ret
    .size cold, .-cold

# The encodings the tests of the translation passes build their blocks
# from, one per line, in the order of the encoder check in fuse_test.cpp.
.option norvc
.option norelax

lui a0, 0x12345
lui t6, 0xfffff
auipc s1, 0x80000
jal ra, .+1048574
jal zero, .-1048576
jal a0, .+2048
jalr ra, -2048(t0)
beq a0, a1, .-4096
bne t1, zero, .+4094
blt a2, a3, .+2048
bge a4, a5, .-2
bltu s2, s3, .+16
bgeu t3, t4, .-8
lb a0, -1(a1)
lw zero, 2047(s0)
lbu a2, 3(a3)
sb a0, -2048(a1)
sw t1, 8(t0)
sw a5, -4(sp)
addi a7, zero, 93
addi a0, a0, -1
slti a1, a2, -2048
sltiu a1, a2, 2047
xori t0, t1, -1
ori t2, s0, 0x555
andi s1, a0, -1366
slli a0, a0, 31
srli a1, a2, 1
srai a3, a4, 3
add a0, a1, t0
sub s2, s3, s4
sll t3, t4, t5
slt a0, a1, a2
sltu a3, a4, a5
xor a6, a7, s5
srl s6, s7, s8
sra s9, s10, s11
or t6, ra, sp
and gp, tp, t0
mul a0, a1, a2
mulh a3, a4, a5
mulhsu t0, t1, t2
mulhu s0, s1, s2
div a0, a1, a2
divu a3, a4, a5
rem t3, t4, t5
remu t6, s3, s4
ecall
ebreak
csrrs zero, 0xc00, zero
csrrw a0, 0x340, a1
lr.w a0, (a1)
sc.w t1, t2, (a0)
amoadd.w a0, a1, (a2)

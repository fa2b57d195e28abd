# Instructions for the decoder test: one instruction per line, operands as
# plain numbers and register names x0..x31 / f0..f31, branch and jump targets
# as offsets from the instruction (.+N / .-N). The test reads this file and
# pairs each line with the word the assembler produced for it.
.option norvc
.option norelax

lui x1, 0x12345
lui x31, 0xfffff
lui x7, 0
lui x0, 0x12
auipc x2, 0x80000
auipc x30, 1
auipc x0, 1

jal x1, .+1048574
jal x0, .-1048576
jal x17, .+2048
jal x5, .-2
jalr x1, 0(x2)
jalr x0, 2047(x31)
jalr x31, -2048(x1)

beq x1, x2, .-4096
bne x31, x0, .+4094
blt x3, x4, .+2048
bge x5, x6, .-2048
bltu x7, x8, .+2
bgeu x30, x29, .-2

lb x1, -2048(x2)
lh x31, 2047(x0)
lw x0, 0(x1)
lw x31, 2047(x31)
lbu x9, -1(x10)
lhu x11, 1(x12)
sb x1, -2048(x2)
sh x31, 2047(x30)
sw x0, -1(x1)
sw x13, 0(x14)

addi x1, x2, -2048
addi x31, x30, 2047
addi x0, x0, 0
slti x3, x4, -1
sltiu x5, x6, 2047
xori x7, x8, -2048
ori x9, x10, 1365
andi x11, x12, -1366
slli x13, x14, 0
slli x15, x16, 31
srli x17, x18, 31
srli x19, x20, 1
srai x5, x6, 3
srai x21, x22, 31
srai x0, x1, 4

add x1, x2, x3
add x0, x1, x2
sub x31, x30, x29
sll x4, x5, x6
slt x7, x8, x9
sltu x10, x11, x12
xor x13, x14, x15
srl x16, x17, x18
sra x19, x20, x21
or x22, x23, x24
and x25, x26, x27
sub x0, x1, x2

mul x1, x2, x3
mulh x4, x5, x6
mulhsu x7, x8, x9
mulhu x10, x11, x12
div x13, x14, x15
divu x16, x17, x18
rem x19, x20, x21
remu x31, x30, x29
mul x0, x1, x2

fence
fence rw, w
fence.i
ecall
ebreak
wfi
mret
sfence.vma x0, x0
sfence.vma x1, x2
sfence.vma x31, x31

csrrw x1, 0x300, x2
csrrw x0, 0x7ff, x31
csrrs x5, 0xc00, x0
csrrs x6, 0xf14, x0
csrrc x7, 0x001, x8
csrrc x9, 0xc80, x0
csrrw x10, 0xb00, x0
csrrwi x11, 0x305, 31
csrrsi x12, 0x003, 1
csrrci x13, 0x002, 16
csrrsi x14, 0xfff, 0
csrrci x0, 0x800, 0

lr.w x1, (x2)
lr.w.aq x31, (x30)
sc.w x3, x4, (x5)
sc.w.rl x0, x1, (x2)
amoswap.w x6, x7, (x8)
amoadd.w.aqrl x9, x10, (x11)
amoxor.w x12, x13, (x14)
amoand.w x15, x16, (x17)
amoor.w x18, x19, (x20)
amomin.w x21, x22, (x23)
amomax.w x24, x25, (x26)
amominu.w x27, x28, (x29)
amomaxu.w.aq x30, x31, (x1)

flw f1, -2048(x2)
flw f31, 2047(x30)
fsw f0, -1(x31)
fsw f17, 0(x1)

fmadd.s f1, f2, f3, f4, rne
fmadd.s f31, f30, f29, f31, dyn
fmsub.s f5, f6, f7, f0, rtz
fnmsub.s f8, f9, f10, f11, rdn
fnmadd.s f12, f13, f14, f15, rup
fnmadd.s f16, f17, f18, f19, rmm
fmadd.s f20, f21, f22, f23

fadd.s f1, f2, f3, rne
fadd.s f4, f5, f6
fsub.s f7, f8, f9, rtz
fmul.s f10, f11, f12, rdn
fdiv.s f13, f14, f15, rup
fdiv.s f31, f30, f29, rmm
fsqrt.s f16, f17, dyn
fsqrt.s f18, f19, rne
fsgnj.s f1, f2, f3
fsgnjn.s f4, f5, f6
fsgnjx.s f7, f8, f9
fmin.s f10, f11, f12
fmax.s f13, f14, f15
fcvt.w.s x1, f2, rtz
fcvt.w.s x31, f31
fcvt.wu.s x3, f4, rmm
fmv.x.w x5, f6
feq.s x7, f8, f9
flt.s x10, f11, f12
fle.s x13, f14, f15
fclass.s x16, f17
fcvt.s.w f18, x19, rne
fcvt.s.w f20, x21
fcvt.s.wu f22, x23, rup
fmv.w.x f24, x25
fcvt.w.s x0, f1, rne

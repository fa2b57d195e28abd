# Single-precision arithmetic, conversions and the rounding-mode CSRs.
    .include "header.inc"
    seed_header 0x1000, 0, 0x8000, 0, 0, 0x3F800000, 0x40490FDB, 0x7F800000, 0xFF800001, 0x00000001, 0x80000000, 3, 0x7F7FFFFF
    .option norvc
    fmv.w.x ft0, t0
    fmv.w.x ft1, t1
    fmv.w.x ft2, t2
    fmv.w.x ft3, fp
    fmv.w.x ft4, s1
    fadd.s fa0, ft0, ft1
    fsub.s fa1, ft1, ft2
    fmul.s fa2, ft1, ft4
    fdiv.s fa3, ft0, ft5
    fsqrt.s fa4, ft1
    fmadd.s fa5, ft0, ft1, ft2
    fnmsub.s fa6, ft1, ft1, ft4, rtz
    fmin.s fa7, ft3, ft0
    fmax.s fs0, ft2, ft3
    fsgnjn.s fs1, ft0, ft1
    fcvt.w.s t3, ft1, rup
    fcvt.wu.s t4, ft3
    fcvt.s.w fs2, a1
    fcvt.s.wu fs3, a0
    feq.s t5, ft3, ft3
    flt.s t6, ft0, ft1
    fclass.s s2, ft3
    csrw frm, a1
    fadd.s fs4, ft1, ft4, dyn
    csrr s3, fflags
    csrw fcsr, x0
    fmv.x.w s4, fs4
    ebreak

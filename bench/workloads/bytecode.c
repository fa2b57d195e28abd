/* A small stack machine with switch dispatch, running a bytecode loop that
   hashes the numbers 1 .. n. */
#include "bench.h"

enum op { PUSH, LOAD, STORE, ADD, SUB, MUL, XOR, SHR, AND, JNZ, HALT };

/* vars: 0 = i, 1 = acc. while (i) { acc = (acc * 31 + (i ^ (i >> 3))) & 0xFFFFFF; i = i - 1; } */
static const int32_t program[] = {
    LOAD, 1, PUSH, 31, MUL,                    /* 0: acc * 31 */
    LOAD, 0, LOAD, 0, PUSH, 3, SHR, XOR, ADD,  /* 5: + (i ^ (i >> 3)) */
    PUSH, 0xFFFFFF, AND, STORE, 1,             /* 14: acc = ... & 0xFFFFFF */
    LOAD, 0, PUSH, 1, SUB, STORE, 0,           /* 19: i = i - 1 */
    LOAD, 0, JNZ, 0,                           /* 26: loop while i */
    LOAD, 1, HALT,                             /* 30: result acc */
};

static int32_t run(const int32_t *code, int32_t n) {
    int32_t stack[16], vars[2] = {n, 0};
    int sp = 0, pc = 0;
    for (;;) {
        switch (code[pc++]) {
        case PUSH: stack[sp++] = code[pc++]; break;
        case LOAD: stack[sp++] = vars[code[pc++]]; break;
        case STORE: vars[code[pc++]] = stack[--sp]; break;
        case ADD: sp--; stack[sp - 1] += stack[sp]; break;
        case SUB: sp--; stack[sp - 1] -= stack[sp]; break;
        case MUL: sp--; stack[sp - 1] *= stack[sp]; break;
        case XOR: sp--; stack[sp - 1] ^= stack[sp]; break;
        case SHR: sp--; stack[sp - 1] >>= stack[sp]; break;
        case AND: sp--; stack[sp - 1] &= stack[sp]; break;
        case JNZ: if (stack[--sp]) pc = code[pc]; else pc++; break;
        case HALT: return stack[sp - 1];
        default: return -1;
        }
    }
}

uint32_t workload_run(uint32_t scale) {
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < scale; pass++) sum = bench_mix(sum, (uint32_t)run(program, (int32_t)(5000 + pass)));
    return sum;
}

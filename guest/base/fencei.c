/* Code rewritten at run time: after FENCE.I the new instruction runs. */
#include <stdint.h>
#include <stdio.h>

int patched(void);
/* The function lives in a writable code section: li a0, 1; ret. */
__asm__(".pushsection .patched_code, \"awx\"\n"
        ".option push\n.option norvc\n"
        ".balign 4\n"
        ".globl patched\n"
        "patched:\n"
        "    li a0, 1\n"
        "    ret\n"
        ".option pop\n"
        ".popsection\n");

#define LI_A0_2 0x00200513u  /* addi a0, x0, 2 */

int main(void) {
    int before = patched();
    *(volatile uint32_t *)(uintptr_t)patched = LI_A0_2;
    __asm__ volatile("fence.i" ::: "memory");
    int after = patched();
    printf("before %d after %d\n", before, after);
    return 0;
}

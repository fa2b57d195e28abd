/* One way of ending a run per image, chosen by ENDING at build time. */
#include <stdint.h>

#include "veltrin.h"

enum {
    ENDING_WRITES = 1,    /* semihosting writes, then the run goes on and exits */
    ENDING_LAST_BYTE,     /* a string that starts at the last byte of memory */
    ENDING_HALT,          /* HALT 18 */
    ENDING_AFTER_NOP,     /* EBREAK after addi x0, x0, 0 */
    ENDING_AT_ZERO,       /* EBREAK at address 0 */
    ENDING_LAST_WORD,     /* a semihosting sequence cut by the end of memory */
    ENDING_ECALL,
    ENDING_MISALIGNED_JAL,
    ENDING_WIDE_HALT,     /* HALT 259, whose low 8 bits are 3 */
    ENDING_STATUS,        /* main returns 7 */
    ENDING_APPLICATION_EXIT, /* the semihosting exit with ADP_Stopped_ApplicationExit */
    ENDING_OTHER_REASON,  /* the semihosting exit with ADP_Stopped_RunTimeErrorUnknown */
    ENDING_LAST_STATUS,   /* the semihosting exit with 255, the highest status of its own */
    ENDING_STATUS_256,    /* the semihosting exit with 256: no status, and no reason it names */
};

#define CODE(name) extern const uint32_t name[], name##_end[]
CODE(halt_code);
CODE(wide_halt_code);
CODE(after_nop_code);
CODE(ebreak_code);
CODE(first_marker_code);
CODE(ecall_code);
CODE(misaligned_jal_code);

void run_words(uint32_t target, const uint32_t *begin, const uint32_t *end) __attribute__((noreturn));
#define RUN_AT(target, name) run_words(target, name, name##_end)

#define FREE_RAM 0x80000u      /* above image and stack, below the framebuffer */
#define LAST_BYTE 0xFFFFFu
#define LAST_WORD_PAIR 0xFFFF8u /* the marker, then the EBREAK as the last word */

static const char newline = '\n';

int main(void) {
    switch (ENDING) {
    case ENDING_WRITES:
        semihost_call(SEMIHOST_WRITE0, (uint32_t)"hi");
        semihost_call(SEMIHOST_WRITEC, (uint32_t)&newline);
        serial_puts("continued\n");
        return 0;
    case ENDING_LAST_BYTE:
        *(volatile uint8_t *)LAST_BYTE = 'Z';
        semihost_call(SEMIHOST_WRITE0, LAST_BYTE);
        return 0;
    case ENDING_HALT: RUN_AT(FREE_RAM, halt_code);
    case ENDING_AFTER_NOP: RUN_AT(FREE_RAM, after_nop_code);
    case ENDING_AT_ZERO: RUN_AT(0, ebreak_code);
    case ENDING_LAST_WORD: RUN_AT(LAST_WORD_PAIR, first_marker_code);
    case ENDING_ECALL: RUN_AT(FREE_RAM, ecall_code);
    case ENDING_MISALIGNED_JAL: RUN_AT(FREE_RAM, misaligned_jal_code);
    case ENDING_WIDE_HALT: RUN_AT(FREE_RAM, wide_halt_code);
    case ENDING_STATUS: return 7;
    case ENDING_APPLICATION_EXIT: semihost_call(SEMIHOST_EXIT, 0x20026); break;
    case ENDING_OTHER_REASON: semihost_call(SEMIHOST_EXIT, 0x20023); break;
    case ENDING_LAST_STATUS: semihost_call(SEMIHOST_EXIT, 255); break;
    case ENDING_STATUS_256: semihost_call(SEMIHOST_EXIT, 256); break;
    }
    return 1;
}

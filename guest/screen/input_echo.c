/* Reports the mouse and keyboard registers on serial: the mouse position
   and buttons whenever they change, and every keyboard byte. Waits with wfi
   between looks; runs until the window is closed. */
#include "veltrin.h"

static void print_byte(uint32_t b) {
    const char *digits = "0123456789ABCDEF";
    serial_putc(digits[(b >> 4) & 15]);
    serial_putc(digits[b & 15]);
}

int main(void) {
    uint32_t last = 0xFFFFFFFFu;
    serial_puts("ready\n");
    for (;;) {
        uint32_t status = *INPUT_STATUS;
        if (status & INPUT_KEY_WAITING) {
            serial_puts("key ");
            print_byte(*KEYBOARD);
            serial_putc('\n');
        }
        uint32_t mouse = status & ~INPUT_KEY_WAITING;
        if (mouse != last) {
            last = mouse;
            serial_puts("mouse x=");
            serial_print_udec(mouse & 0x3FF);
            serial_puts(" y=");
            serial_print_udec((mouse >> 12) & 0x3FF);
            serial_puts(" buttons=");
            serial_print_udec((mouse >> 24) & 7);
            serial_putc('\n');
        }
        if (!(status & INPUT_KEY_WAITING)) wait_for_event();
    }
}

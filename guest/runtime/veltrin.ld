/* Flat boot image: loaded at 0x1000 and entered at its first byte. Image and
   stack stay below the framebuffer, which occupies RAM from 0xE7F00. */
OUTPUT_ARCH(riscv)
ENTRY(_start)

/* Bytes of stack above the image; a program may define its own size. */
__stack_size = DEFINED(__stack_size) ? __stack_size : 0x10000;

SECTIONS {
    . = 0x1000;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.* .srodata .srodata.*) }
    .data : {
        *(.data .data.*)
        /* gp reaches 2 KiB either side, covering the small data. */
        __global_pointer$ = . + 0x800;
        *(.sdata .sdata.*)
    }
    /* Thread-local variables of the C library (errno): tp points at the start.
       The leading stored word makes the whole block part of the image, zeros
       included, so that it takes addresses of its own and needs no clearing. */
    .tdata : ALIGN(8) {
        __tls_base = .;
        LONG(0)
        *(.tdata .tdata.*)
        *(.tbss .tbss.*)
        *(.tcommon)
    }
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(16) {
        . += __stack_size;
        __stack_top = .;
    }
    ASSERT(__stack_top <= 0xE7F00, "image and stack reach into the framebuffer")
}

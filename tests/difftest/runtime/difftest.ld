/* Layout shared by both builds of a generated program: the program's own
   code first at 0x1000 and its data area at a fixed address, so that every
   code and data address the program can observe is the same under both
   emulators. The runtime code that differs between them comes after.
   Programs rewrite their own code, so the code segment is writable. */
OUTPUT_ARCH(riscv)
ENTRY(_start)

PHDRS {
    code PT_LOAD FLAGS(7);
    data PT_LOAD FLAGS(6);
}

SECTIONS {
    . = 0x1000;
    .text.program : { KEEP(*(.text.program)) } :code
    .text : { *(.text .text.*) } :code
    .rodata : { *(.rodata .rodata.* .srodata .srodata.*) }
    ASSERT(. <= 0x20000, "program code reaches into its data area")
    .data 0x20000 : {
        KEEP(*(.data.area))
        KEEP(*(.data.save))
        *(.data .data.* .sdata .sdata.*)
        *(.tdata .tdata.*)
    } :data
    .bss : ALIGN(16) {
        *(.sbss .sbss.* .bss .bss.* .tbss .tbss.* COMMON)
    }
    ASSERT(difftest_save == difftest_data + 3072, "the save area must follow the data area")
    ASSERT(. <= 0xE7F00, "program reaches into the framebuffer")
    /DISCARD/ : { *(.comment) *(.note .note.*) }
}

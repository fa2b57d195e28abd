# Make rules for a veltrin guest program built outside the veltrin tree.
# Set PROGRAM (the image's name), SOURCES (C and assembly files) and
# VELTRIN_GUEST (this folder), then include this file: `make` builds
# PROGRAM.bin, a boot image loaded at 0x1000 and entered at its first byte.
# Needs Debian's gcc-riscv64-unknown-elf, binutils-riscv64-unknown-elf,
# picolibc-riscv64-unknown-elf and cmake (for the image check).
#
# The flag lists below are also those of veltrin's own guest build.
VELTRIN_ARCH = -march=rv32imaf_zicsr_zifencei -mabi=ilp32f
VELTRIN_CFLAGS = -O2 -g -Wall -Wextra -ftls-model=local-exec -ffunction-sections -fdata-sections
VELTRIN_LDFLAGS = -nostdlib -nostartfiles -static -Wl,--gc-sections -Wl,--no-warn-rwx-segments

# `make DEBUG=1` builds for gdb: -O0 keeps variables and lines where the
# source has them. The objects do not follow a change of it: `make clean`
# first.
ifeq ($(DEBUG),1)
VELTRIN_CFLAGS := $(filter-out -O2,$(VELTRIN_CFLAGS)) -O0
endif

CROSS ?= riscv64-unknown-elf-
PICOLIBC ?= /usr/lib/picolibc/riscv64-unknown-elf
CC = $(CROSS)gcc
# The tool chain has no rv32imaf multilib: its default libraries are rv64
# ones. The rv32imf/ilp32f ones are call-compatible and free of compressed code.
LIBC = $(PICOLIBC)/lib/rv32imf/ilp32f/libc.a
LIBGCC := $(shell $(CC) -march=rv32imf -mabi=ilp32f -print-libgcc-file-name)

RUNTIME = crt0.S veltrin.c sd.c
OBJECTS = $(patsubst %,obj/%.o,$(RUNTIME) $(SOURCES))
vpath %.c $(VELTRIN_GUEST)
vpath %.S $(VELTRIN_GUEST)

# A program that fails its check leaves no image behind.
.DELETE_ON_ERROR:

$(PROGRAM).bin: $(PROGRAM).elf
	$(CROSS)objcopy -O binary $< $@

# The check refuses an image the board cannot run: one with a compressed
# (16-bit) instruction anywhere, or not entered at 0x1000.
$(PROGRAM).elf: $(OBJECTS) $(VELTRIN_GUEST)/veltrin.ld
	$(CC) $(VELTRIN_ARCH) $(VELTRIN_LDFLAGS) -T $(VELTRIN_GUEST)/veltrin.ld -Wl,-Map=$(PROGRAM).map \
	  $(OBJECTS) -Wl,--start-group $(LIBC) $(LIBGCC) -Wl,--end-group -o $@
	cmake -DELF=$@ -DOBJDUMP=$(CROSS)objdump -DREADELF=$(CROSS)readelf -P $(VELTRIN_GUEST)/check_image.cmake

obj/%.o: %
	@mkdir -p $(dir $@)
	$(CC) $(VELTRIN_ARCH) $(VELTRIN_CFLAGS) -I$(VELTRIN_GUEST) -isystem $(PICOLIBC)/include -MD -MP -c $< -o $@

clean:
	rm -rf obj $(PROGRAM).elf $(PROGRAM).bin $(PROGRAM).map

.PHONY: clean
-include $(OBJECTS:.o=.d)

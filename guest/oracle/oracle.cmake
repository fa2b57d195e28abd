# Oracle of a guest program: the same sources built for qemu-riscv32 (Linux
# user mode) and run there at build time; its standard output is what the
# program must print on the board's serial port.
#
#   veltrin_guest_oracle(NAME SOURCES file.c file.S ... [CFLAGS flag ...])
#
# builds ${CMAKE_BINARY_DIR}/guest/NAME.expected. The programs print with
# printf only (the board's serial functions do not exist under Linux).

find_program(VELTRIN_QEMU_RISCV32 qemu-riscv32 REQUIRED)
set(VELTRIN_ORACLE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

set(VELTRIN_ORACLE_RUNTIME_OBJECTS "" CACHE INTERNAL "")
foreach(source oracle/crt0.S oracle/linux.c)
  veltrin_guest_compile(object ${VELTRIN_GUEST_OUTPUT_DIR}/oracle ${source})
  set(VELTRIN_ORACLE_RUNTIME_OBJECTS ${VELTRIN_ORACLE_RUNTIME_OBJECTS} ${object} CACHE INTERNAL "")
endforeach()
add_custom_target(guest_oracle_runtime DEPENDS ${VELTRIN_ORACLE_RUNTIME_OBJECTS})

# Links the sources with the Linux runtime into
# ${CMAKE_BINARY_DIR}/guest/NAME.oracle.elf (or OUTPUT_DIR/NAME.oracle.elf),
# a static program for qemu-riscv32; target guest_oracle_program_NAME.
function(veltrin_guest_oracle_program NAME)
  cmake_parse_arguments(PARSE_ARGV 1 oracle "" "OUTPUT_DIR" "SOURCES;CFLAGS")
  if(NOT oracle_OUTPUT_DIR)
    set(oracle_OUTPUT_DIR ${VELTRIN_GUEST_OUTPUT_DIR})
  endif()
  set(objects "")
  foreach(source ${oracle_SOURCES})
    veltrin_guest_compile(object ${VELTRIN_GUEST_OUTPUT_DIR}/oracle/${NAME} ${source} ${oracle_CFLAGS})
    list(APPEND objects ${object})
  endforeach()
  set(elf ${oracle_OUTPUT_DIR}/${NAME}.oracle.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${VELTRIN_GUEST_CC} ${VELTRIN_GUEST_ARCH} -nostdlib -nostartfiles -static
            -Wl,--gc-sections -Wl,--no-warn-rwx-segments
            ${VELTRIN_ORACLE_RUNTIME_OBJECTS} ${objects}
            -Wl,--start-group ${VELTRIN_GUEST_LIBC} ${VELTRIN_GUEST_LIBGCC} -Wl,--end-group
            -o ${elf}
    DEPENDS ${objects} ${VELTRIN_ORACLE_RUNTIME_OBJECTS}
    COMMENT "Guest Linux program ${NAME}.oracle.elf"
    VERBATIM)
  add_custom_target(guest_oracle_program_${NAME} DEPENDS ${elf})
  add_dependencies(guest_oracle_program_${NAME} guest_oracle_runtime)
endfunction()

function(veltrin_guest_oracle NAME)
  veltrin_guest_oracle_program(${NAME} ${ARGN})
  set(elf ${VELTRIN_GUEST_OUTPUT_DIR}/${NAME}.oracle.elf)
  set(expected ${VELTRIN_GUEST_OUTPUT_DIR}/${NAME}.expected)
  add_custom_command(OUTPUT ${expected}
    COMMAND ${CMAKE_COMMAND} -DQEMU=${VELTRIN_QEMU_RISCV32} -DELF=${elf} -DOUTPUT=${expected}
            -P ${VELTRIN_ORACLE_DIR}/run_oracle.cmake
    DEPENDS ${elf} ${VELTRIN_ORACLE_DIR}/run_oracle.cmake
    COMMENT "Guest oracle ${NAME}.expected"
    VERBATIM)
  add_custom_target(guest_oracle_${NAME} DEPENDS ${expected})
  add_dependencies(guest_oracle_${NAME} guest_oracle_program_${NAME})
  add_dependencies(guest_images guest_oracle_${NAME})
endfunction()

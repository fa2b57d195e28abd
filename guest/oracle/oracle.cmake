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

veltrin_guest_objects(objects ${VELTRIN_GUEST_OUTPUT_DIR}/oracle SOURCES oracle/crt0.S oracle/linux.c)
set(VELTRIN_ORACLE_RUNTIME_OBJECTS ${objects} CACHE INTERNAL "")
add_custom_target(guest_oracle_runtime DEPENDS ${VELTRIN_ORACLE_RUNTIME_OBJECTS})

# Links the sources with the Linux runtime into
# ${CMAKE_BINARY_DIR}/guest/NAME.oracle.elf (or OUTPUT_DIR/NAME.oracle.elf),
# a static program for qemu-riscv32; target guest_oracle_program_NAME.
function(veltrin_guest_oracle_program NAME)
  cmake_parse_arguments(PARSE_ARGV 1 oracle "" "OUTPUT_DIR" "SOURCES;CFLAGS")
  if(NOT oracle_OUTPUT_DIR)
    set(oracle_OUTPUT_DIR ${VELTRIN_GUEST_OUTPUT_DIR})
  endif()
  veltrin_guest_objects(objects ${VELTRIN_GUEST_OUTPUT_DIR}/oracle/${NAME} SOURCES ${oracle_SOURCES} CFLAGS ${oracle_CFLAGS})
  set(elf ${oracle_OUTPUT_DIR}/${NAME}.oracle.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${VELTRIN_GUEST_LINK} ${VELTRIN_ORACLE_RUNTIME_OBJECTS} ${objects} ${VELTRIN_GUEST_LINK_LIBRARIES} -o ${elf}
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

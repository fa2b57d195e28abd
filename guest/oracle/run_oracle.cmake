# Runs an oracle program under qemu-riscv32 and keeps its standard output.
# Usage: cmake -DQEMU=tool -DELF=file -DOUTPUT=file -P run_oracle.cmake
execute_process(COMMAND ${QEMU} ${ELF} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${ELF} under qemu-riscv32 ended with ${rc}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})

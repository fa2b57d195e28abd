# Refuses a linked guest program that the hart cannot run as a boot image:
# not a 32-bit single-float RISC-V executable entered at 0x1000, or holding a
# compressed (16-bit) instruction anywhere, library code included.
# Usage: cmake -DELF=file -DOBJDUMP=tool -DREADELF=tool -P check_image.cmake

execute_process(COMMAND ${READELF} -h ${ELF} OUTPUT_VARIABLE header RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${ELF}: readelf failed")
endif()
foreach(expected "Class: +ELF32\n" "Machine: +RISC-V\n" "Flags: +0x2, single-float ABI\n" "Entry point address: +0x1000\n")
  if(NOT header MATCHES "${expected}")
    string(REPLACE "\n" "" expected "${expected}")
    message(FATAL_ERROR "${ELF}: header does not match '${expected}':\n${header}")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -d ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${ELF}: objdump failed")
endif()
# objdump shows a 16-bit instruction as four hex digits, a 32-bit one as eight.
string(REGEX MATCHALL "\n *[0-9a-f]+:\t[0-9a-f][0-9a-f][0-9a-f][0-9a-f] [^\n]*" compressed "${listing}")
if(compressed)
  list(LENGTH compressed count)
  list(GET compressed 0 first)
  message(FATAL_ERROR "${ELF}: ${count} compressed instruction(s), first:${first}")
endif()

# The module check against the fault it is for: a handler with an
# address-taken local that makes a guaranteed tail call, built as clang 14
# builds it, must be reported by name.
#   cmake -DEMXX=<em++> -DWASM_DIS=<wasm-dis> -DSOURCE_DIR=<tree> -DWORK_DIR=<folder> -P check_finds_a_kept_frame.cmake
set(module ${WORK_DIR}/keeps_a_frame.wasm)
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs
          ${EMXX} -O2 -mtail-call ${SOURCE_DIR}/web/tests/keeps_a_frame.cpp --no-entry --profiling-funcs
          -sERROR_ON_UNDEFINED_SYMBOLS=0 -sEXPORTED_FUNCTIONS=_keeps_a_frame -o ${module}
  RESULT_VARIABLE built ERROR_VARIABLE build_messages)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "cannot build the probe: ${build_messages}")
endif()
execute_process(COMMAND python3 ${SOURCE_DIR}/web/check_module.py ${WASM_DIS} ${module}
  RESULT_VARIABLE checked OUTPUT_VARIABLE report)
if(NOT checked EQUAL 1 OR NOT report MATCHES "keeps_a_frame")
  message(FATAL_ERROR "the check did not report keeps_a_frame (status ${checked}): ${report}")
endif()

# The committed demo image equals the one just built from guest/demo.
# Usage: cmake -DBUILT=file -DCOMMITTED=file -P same_image.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT} ${COMMITTED} RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${COMMITTED} differs from the fresh build ${BUILT}: "
    "refresh it with `cmake --build build --target demo_refresh` and commit it")
endif()

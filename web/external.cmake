# The page built beside the desktop program, in build/web, by the browser
# build (web/web.cmake) with emscripten's tool chain: the tests open it and
# run its Node program. On by default when emcc is found.
find_program(VELTRIN_EMCC emcc)
if(VELTRIN_EMCC AND NOT VELTRIN_SANITIZE)
  set(web_default ON)
else()
  set(web_default OFF)
endif()
option(VELTRIN_WEB "Build the page (web/) with emscripten in build/web" ${web_default})
if(NOT VELTRIN_WEB)
  return()
endif()

include(ExternalProject)
set(VELTRIN_WEB_DIR ${CMAKE_BINARY_DIR}/web)
ExternalProject_Add(veltrin_web
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${VELTRIN_WEB_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/web/toolchain.cmake -DCMAKE_BUILD_TYPE=Release
  # Its own make decides what is out of date.
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

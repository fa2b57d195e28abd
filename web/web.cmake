# The browser build (web/toolchain.cmake): the same modules as the
# desktop's, compiled to WebAssembly, with the page's own front end in place
# of four desktop sources (the SDL loader, the X window-manager check, the
# libpng screenshots, the blocking loop), and libpng's reading calls that
# read nothing (web/png_web.cpp). It makes two programs from the same
# objects:
#   veltrin.js (and .wasm)   the command line under Node, host files as they are
#   page/index.html          the page: the demo in a canvas, its disk kept in
#                            the browser's storage (page/veltrin.js holds the module)

# emcc runs Node for its JavaScript passes, with the modules of Debian's
# Node packages (acorn and the like).
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)

# SDL's headers give the Screen module its types and constants; no SDL
# library is linked (-sUSE_SDL=2 would download a port).
find_path(VELTRIN_SDL_INCLUDE_DIR SDL.h PATHS /usr/include PATH_SUFFIXES SDL2 NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# Replaces a module's desktop sources (matching a pattern) by the page's.
function(veltrin_web_swap module desktop_sources)
  get_target_property(sources veltrin_${module} SOURCES)
  list(FILTER sources EXCLUDE REGEX "${desktop_sources}")
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/)
  set_property(TARGET veltrin_${module} PROPERTY SOURCES ${sources} ${ARGN})
endfunction()

veltrin_web_swap(display "display/(sdl|screenshot|window_manager)\\.cpp$" web/sdl_web.cpp web/screenshot_web.cpp)
veltrin_web_swap(board "board/runloop_host\\.cpp$" web/runloop_frames.cpp web/umask_web.cpp)
target_include_directories(veltrin_display PRIVATE web/include ${VELTRIN_SDL_INCLUDE_DIR})
target_include_directories(veltrin_board PRIVATE web/include)
target_sources(veltrin_script PRIVATE web/png_web.cpp)
target_include_directories(veltrin_script PRIVATE web/include)
# --demo looks for the image where an install puts it.
target_compile_definitions(veltrin_launch PRIVATE VELTRIN_DATA_FROM_BIN="../share/veltrin")

set(VELTRIN_WEB_LINK_OPTIONS -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432)

# Under Node: the same command line and files as the desktop program; the
# function names kept for the module check's messages.
add_executable(veltrin board/main.cpp)
target_link_libraries(veltrin PRIVATE veltrin_modules)
target_link_options(veltrin PRIVATE ${VELTRIN_WEB_LINK_OPTIONS} -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
  --profiling-funcs --pre-js ${CMAKE_SOURCE_DIR}/web/node_env.js)
set_property(TARGET veltrin APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/web/node_env.js)
# build-web/veltrin-node runs it as build/veltrin runs on the desktop.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/veltrin-node
  CONTENT "#!/bin/sh\nexec node --no-experimental-fetch \"$(dirname \"$0\")/veltrin.js\" \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The page: one script with the module inside (so that index.html opens
# from a file:// address too), the demo's image in its file system at
# /share/demo.bin, IDBFS for the disk images.
set(VELTRIN_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
add_executable(veltrin_page board/main.cpp)
target_link_libraries(veltrin_page PRIVATE veltrin_modules)
set_target_properties(veltrin_page PROPERTIES OUTPUT_NAME veltrin RUNTIME_OUTPUT_DIRECTORY ${VELTRIN_PAGE_DIR})
target_link_options(veltrin_page PRIVATE ${VELTRIN_WEB_LINK_OPTIONS} -sENVIRONMENT=web -sSINGLE_FILE=1
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sFORCE_FILESYSTEM=1 -lidbfs.js
  "-sEXPORTED_RUNTIME_METHODS=[callMain,FS,IDBFS]" "-sEXPORTED_FUNCTIONS=[_main,_web_type_text]"
  --embed-file ${CMAKE_SOURCE_DIR}/guest/demo/demo.bin@/share/demo.bin)
set_property(TARGET veltrin_page APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/guest/demo/demo.bin)
foreach(file index.html page.js page.css)
  configure_file(web/page/${file} ${VELTRIN_PAGE_DIR}/${file} COPYONLY)
endforeach()

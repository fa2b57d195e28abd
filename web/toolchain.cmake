# The browser build with Debian's emscripten:
#   cmake -S . -B build-web -DCMAKE_TOOLCHAIN_FILE=web/toolchain.cmake
set(VELTRIN_EMSCRIPTEN_ROOT "$ENV{EMSCRIPTEN}")
if(NOT VELTRIN_EMSCRIPTEN_ROOT)
  set(VELTRIN_EMSCRIPTEN_ROOT /usr/share/emscripten)
endif()
include(${VELTRIN_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

# The handlers' guaranteed tail calls become wasm return_call instructions.
# clang 14 does not pop a function's frame in linear memory before such a
# call: only the guaranteed ones are made (no sibling-call optimisation of
# other calls), and web/check_module.py checks that none of them leaves a
# frame behind.
set(CMAKE_CXX_FLAGS_INIT "-mtail-call -fno-optimize-sibling-calls")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mtail-call")

# The web build with Debian's emscripten package: its own toolchain file, found through
# em-config.
find_program(KASSETA_EM_CONFIG em-config)
if(NOT KASSETA_EM_CONFIG)
  message(FATAL_ERROR "The web build needs emscripten: apt-get install emscripten")
endif()
execute_process(COMMAND ${KASSETA_EM_CONFIG} EMSCRIPTEN_ROOT
                OUTPUT_VARIABLE KASSETA_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE)
include("${KASSETA_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")

# The linker's JavaScript steps need Debian's node modules (acorn): a node that is not
# Debian's own (e.g. a newer one installed beside it) does not look for them there.
if(IS_DIRECTORY /usr/share/nodejs)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
endif()

# Cross-compiling Kasseta for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
# The programs are static console executables; tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KASSETA_MINGW_PREFIX x86_64-w64-mingw32)

# The posix thread model: std::thread and std::mutex work as on Linux.
set(CMAKE_C_COMPILER ${KASSETA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KASSETA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KASSETA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KASSETA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

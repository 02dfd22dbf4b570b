# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64).
# The posix thread model is the one whose libstdc++ has std::thread and std::mutex.
# -DVELVANE_MINGW_PREFIX=<dir> adds a prefix of Windows libraries (the Qt that scripts/build-windows
# builds) to the places searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Look for libraries and headers only in the target's sysroot, programs only on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELVANE_MINGW_PREFIX)
if(VELVANE_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELVANE_MINGW_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${VELVANE_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross build of the 32-bit Windows DLL with Debian's mingw-w64 (i686-w64-mingw32-gcc, g++, windres):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_songtime_mingw_prefix i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_songtime_mingw_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${_songtime_mingw_prefix}-g++)
set(CMAKE_RC_COMPILER ${_songtime_mingw_prefix}-windres)

# Headers and libraries come from the cross sysroot, programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_songtime_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross build of a host for the x86 KROLib.dll with mingw-w64 (i686-w64-mingw32)
# on Linux:
#   cmake -S samples -B build -DCMAKE_TOOLCHAIN_FILE=<SDK>/toolchains/mingw-x86.cmake \
#         -DKROLib_DIR=<SDK>/lib/cmake/KROLib
# Packages are looked for only below CMAKE_FIND_ROOT_PATH, as in most mingw
# toolchain files, so CMAKE_PREFIX_PATH does not reach the SDK: name its
# package folder with KROLib_DIR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

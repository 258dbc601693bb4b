# Cross build of a host for the x64 KROLib.dll with mingw-w64 (x86_64-w64-mingw32)
# on Linux:
#   cmake -S samples -B build -DCMAKE_TOOLCHAIN_FILE=<SDK>/toolchains/mingw-x64.cmake \
#         -DKROLib_DIR=<SDK>/lib/cmake/KROLib
# Packages are looked for only below CMAKE_FIND_ROOT_PATH, as in most mingw
# toolchain files, so CMAKE_PREFIX_PATH does not reach the SDK: name its
# package folder with KROLib_DIR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

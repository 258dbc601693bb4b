# A host for the x86 KROLib.dll, cross-built on Linux with mingw-w64
# (i686-w64-mingw32; mingw-common.cmake):
#   cmake -S samples -B build -DCMAKE_TOOLCHAIN_FILE=<SDK>/toolchains/mingw-x86.cmake \
#         -DKROLib_DIR=<SDK>/lib/cmake/KROLib
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

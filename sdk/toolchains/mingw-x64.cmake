# A host for the x64 KROLib.dll, cross-built on Linux with mingw-w64
# (x86_64-w64-mingw32; mingw-common.cmake):
#   cmake -S samples -B build -DCMAKE_TOOLCHAIN_FILE=<SDK>/toolchains/mingw-x64.cmake \
#         -DKROLib_DIR=<SDK>/lib/cmake/KROLib
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

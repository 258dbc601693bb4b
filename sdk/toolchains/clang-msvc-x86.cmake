# A host for the x86 KROLib.dll built by clang for i686-pc-windows-msvc and
# linked by lld-link: the MSVC-style link, which takes lib/msvc/KROLib.lib
# (clang-msvc-common.cmake):
#   cmake -S samples -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=<SDK>/toolchains/clang-msvc-x86.cmake \
#         -DKROLib_DIR=<SDK>/lib/cmake/KROLib
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/clang-msvc-common.cmake)

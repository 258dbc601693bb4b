# A host for the x86 KROLib.dll built by clang with its GNU-style driver for
# the MSVC target (i686-pc-windows-msvc), linked by lld-link: the MSVC-style
# link, which takes lib/msvc/KROLib.lib. On Windows clang finds the MSVC
# runtime and the Windows SDK itself (run from a Developer Command Prompt of
# the width, or with them installed):
#   cmake -S samples -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=<SDK>/toolchains/clang-msvc-x86.cmake \
#         -DKROLib_DIR=<SDK>/lib/cmake/KROLib
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)

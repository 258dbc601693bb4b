# A host for the x64 KROLib.dll built by clang with its GNU-style driver for
# the MSVC target (x86_64-pc-windows-msvc), linked by lld-link: the MSVC-style
# link, which takes lib/msvc/KROLib.lib. On Windows clang finds the MSVC
# runtime and the Windows SDK itself (run from a Developer Command Prompt of
# the width, or with them installed):
#   cmake -S samples -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=<SDK>/toolchains/clang-msvc-x64.cmake \
#         -DKROLib_DIR=<SDK>/lib/cmake/KROLib
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)

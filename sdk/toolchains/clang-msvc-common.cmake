# What clang-msvc-x86.cmake and clang-msvc-x64.cmake share: clang with its
# GNU-style driver for the MSVC target of CMAKE_SYSTEM_PROCESSOR, linking
# with lld-link. On Windows clang finds the MSVC runtime and the Windows SDK
# itself (from a Developer Command Prompt of the width, or installed).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${CMAKE_SYSTEM_PROCESSOR}-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET ${CMAKE_SYSTEM_PROCESSOR}-pc-windows-msvc)

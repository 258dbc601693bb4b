# What mingw-x86.cmake and mingw-x64.cmake share: a cross build with
# Debian's (or any) mingw-w64 toolchain of CMAKE_SYSTEM_PROCESSOR. Packages
# are looked for only below CMAKE_FIND_ROOT_PATH, as in most mingw toolchain
# files, so CMAKE_PREFIX_PATH does not reach the SDK: name its package
# folder with KROLib_DIR.
set(CMAKE_SYSTEM_NAME Windows)
set(_kro_triple ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${_kro_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_kro_triple}-g++)
set(CMAKE_RC_COMPILER ${_kro_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_kro_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

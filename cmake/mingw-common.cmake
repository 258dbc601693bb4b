# Cross build for Windows with Debian's mingw-w64 toolchain of
# CMAKE_SYSTEM_PROCESSOR (set by mingw-i686.cmake or mingw-x86_64.cmake). The
# posix thread model gives std::mutex and std::thread, which the test code
# uses; everything links statically, so nothing needs a mingw runtime DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(_kro_triple ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${_kro_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kro_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kro_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_kro_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

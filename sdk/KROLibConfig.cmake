# find_package(KROLib CONFIG): the imported target KROLib::KROLib, KROLib.dll
# of the compiler's width (x86/ or x64/ of this SDK) with the import library
# of the linker that will link the host, and KROLib.h.
#
# The import library follows the compiler's ABI, not if(MSVC): clang with its
# GNU-style driver for an MSVC target (the plain clang.exe on Windows) links
# with lld-link, as cl and clang-cl do, and needs lib/msvc/KROLib.lib; only a
# mingw-w64 (GNU ABI) compiler links with GNU ld and lib/mingw/libKROLib.dll.a.
get_filename_component(_kro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_kro_arch x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_kro_arch x86)
else()
    set(KROLib_FOUND FALSE)
    set(KROLib_NOT_FOUND_MESSAGE "KROLib needs a C or C++ compiler enabled before find_package(KROLib)")
    return()
endif()

# The first enabled language of C and C++ tells the linker's kind.
get_property(_kro_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
set(_kro_kind mingw)
foreach(_kro_language C CXX)
    if(_kro_language IN_LIST _kro_languages)
        if(CMAKE_${_kro_language}_COMPILER_ID STREQUAL "MSVC" OR CMAKE_${_kro_language}_SIMULATE_ID STREQUAL "MSVC")
            set(_kro_kind msvc)
        endif()
        break()
    endif()
endforeach()
if(_kro_kind STREQUAL msvc)
    set(_kro_implib ${_kro_prefix}/${_kro_arch}/lib/msvc/KROLib.lib)
else()
    set(_kro_implib ${_kro_prefix}/${_kro_arch}/lib/mingw/libKROLib.dll.a)
endif()

if(NOT EXISTS ${_kro_prefix}/${_kro_arch}/bin/KROLib.dll OR NOT EXISTS ${_kro_implib})
    set(KROLib_FOUND FALSE)
    set(KROLib_NOT_FOUND_MESSAGE "this KROLib SDK holds no ${_kro_arch} build (${_kro_prefix}/${_kro_arch})")
    return()
endif()
if(NOT TARGET KROLib::KROLib)
    add_library(KROLib::KROLib SHARED IMPORTED)
    set_target_properties(KROLib::KROLib PROPERTIES
        IMPORTED_LOCATION ${_kro_prefix}/${_kro_arch}/bin/KROLib.dll
        IMPORTED_IMPLIB ${_kro_implib}
        INTERFACE_INCLUDE_DIRECTORIES ${_kro_prefix}/include)
endif()
# For messages and for hosts that want to know which library was taken.
set(KROLib_IMPORT_LIBRARY ${_kro_implib})
unset(_kro_prefix)
unset(_kro_arch)
unset(_kro_implib)
unset(_kro_kind)
unset(_kro_language)
unset(_kro_languages)

# find_package(KROLib CONFIG): the imported target KROLib::KROLib, KROLib.dll
# of the host compiler's width (x86/ or x64/ of this SDK) with its import
# library (KROLib.lib for MSVC, libKROLib.dll.a for mingw-w64) and KROLib.h.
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
if(MSVC)
    set(_kro_implib ${_kro_prefix}/${_kro_arch}/lib/KROLib.lib)
else()
    set(_kro_implib ${_kro_prefix}/${_kro_arch}/lib/libKROLib.dll.a)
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
unset(_kro_prefix)
unset(_kro_arch)
unset(_kro_implib)

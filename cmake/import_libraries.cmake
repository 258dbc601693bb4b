# Import libraries for hosts that link KROLib.dll by name: libKROLib.dll.a
# for mingw-w64 and KROLib.lib for MSVC-style linkers. A host's compiler
# refers to the functions of KROLib.h by their C symbols (_OpenKROService@16,
# and _KROResetDefault@0 for the one export with a C++-style name); both
# libraries map each symbol to the decorated export name that
# include/KROLib.def gives it. The linker's own import library would ask the
# DLL for "__OpenKROService@16", so it is replaced once the DLL is linked.
# Both module-definition files are derived from KROLib.def, so they cannot
# drift from the export table.
find_program(KRO_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)
find_program(KRO_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(_exports_def ${PROJECT_SOURCE_DIR}/include/KROLib.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_exports_def})
file(STRINGS ${_exports_def} _export_lines REGEX "=")

set(_mingw_def "LIBRARY \"KROLib.dll\"\nEXPORTS\n")
set(_msvc_def "LIBRARY \"KROLib.dll\"\nEXPORTS\n")
foreach(_line IN LISTS _export_lines)
    # EXPORTED = INTERNAL @ORDINAL, INTERNAL being the stdcall name (Name@N).
    if(NOT _line MATCHES "^[ \t]*([^ \t=]+)[ \t]*=[ \t]*([^ \t@]+@[0-9]+)")
        message(FATAL_ERROR "KROLib.def: cannot read the export line '${_line}'")
    endif()
    set(_exported ${CMAKE_MATCH_1})
    set(_internal ${CMAKE_MATCH_2})
    # dlltool adds the C underscore to the symbol; "==" names the import.
    string(APPEND _mingw_def "    ${_internal} == \"${_exported}\"\n")
    # MSVC style: a decorated name is its own symbol and import name; the
    # C++-style one gets the C symbol as an alias.
    string(APPEND _msvc_def "    ${_exported}\n")
    if(NOT _exported STREQUAL "_${_internal}")
        string(APPEND _msvc_def "    _${_internal} == ${_exported}\n")
    endif()
endforeach()
# Written only when changed, so that an unchanged export table relinks nothing.
function(kro_write_if_changed path content)
    set(old "")
    if(EXISTS ${path})
        file(READ ${path} old)
    endif()
    if(NOT old STREQUAL content)
        file(WRITE ${path} "${content}")
    endif()
endfunction()
kro_write_if_changed(${CMAKE_BINARY_DIR}/import/KROLib-mingw.def "${_mingw_def}")
kro_write_if_changed(${CMAKE_BINARY_DIR}/import/KROLib-msvc.def "${_msvc_def}")

set(KRO_IMPORT_DIR ${CMAKE_BINARY_DIR}/lib)
set(KRO_MSVC_IMPORT_LIBRARY ${KRO_IMPORT_DIR}/KROLib.lib CACHE INTERNAL "the MSVC-style import library")
set_target_properties(KROLib PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${KRO_IMPORT_DIR})
add_custom_command(TARGET KROLib POST_BUILD
    COMMAND ${KRO_DLLTOOL} -d ${CMAKE_BINARY_DIR}/import/KROLib-mingw.def -l $<TARGET_LINKER_FILE:KROLib>
    # With only a module-definition file, lld-link writes just the import library.
    COMMAND ${KRO_LLD_LINK} -machine:x86 -def:${CMAKE_BINARY_DIR}/import/KROLib-msvc.def
            -out:${KRO_IMPORT_DIR}/KROLib.dll -implib:${KRO_MSVC_IMPORT_LIBRARY}
    BYPRODUCTS ${KRO_MSVC_IMPORT_LIBRARY}
    COMMENT "Import libraries libKROLib.dll.a and KROLib.lib"
    VERBATIM)

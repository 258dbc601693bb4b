# The export table of KROLib.dll and its import libraries, for either width.
#
# include/KROLib.def is the 32-bit export table: decorated names
# (_OpenKROService@16, ?KROResetDefault@@YGXXZ) with their ordinals. x64 has
# no stdcall decoration, so the 64-bit DLL exports each function under its
# plain C name at the same ordinal. Every module-definition file below is
# derived from KROLib.def, so none can drift from the export table.
#
# Import libraries for hosts that link KROLib.dll by name: libKROLib.dll.a
# for mingw-w64 and KROLib.lib for MSVC-style linkers. A host's compiler
# refers to the functions of KROLib.h by their C symbols; both libraries map
# each symbol to its export name. In the 32-bit DLL the linker's own import
# library would ask for "__OpenKROService@16", so it is replaced once the DLL
# is linked.
#
# The same lines give kro_exports.inc, the export list for C and C++ code
# (the tests' loader, the lookup test): one KRO_EXPORT(name, ordinal,
# decorated) per export, for an includer that defines KRO_EXPORT. The
# target kro_export_list puts it on the include path.
#
# Include before the DLL target is made: it sets KRO_DLL_DEF, the file the
# DLL links with; then call kro_import_libraries(TARGET).
set(_exports_def ${PROJECT_SOURCE_DIR}/include/KROLib.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_exports_def})
file(STRINGS ${_exports_def} _export_lines REGEX "=")

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KRO_WIDTH 64)
    set(_machine x64)
else()
    set(KRO_WIDTH 32)
    set(_machine x86)
endif()
set(KRO_WIDTH ${KRO_WIDTH} CACHE INTERNAL "pointer width of the build: 32 or 64")
find_program(KRO_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool REQUIRED)
find_program(KRO_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(_header "LIBRARY \"KROLib.dll\"\nEXPORTS\n")
set(_dll_def "${_header}")
set(_mingw_def "${_header}")
set(_msvc_def "${_header}")
# 32-bit symbols whose C name is not their export name: "symbol export" pairs,
# given to KROLib.lib as aliases.
set(_msvc_aliases "")
set(_export_list "/* Generated from include/KROLib.def: every export of KROLib.dll.\n")
string(APPEND _export_list " * KRO_EXPORT(C name, ordinal, 32-bit export name); the 64-bit DLL exports the C name. */\n")
foreach(_line IN LISTS _export_lines)
    # EXPORTED = INTERNAL @ORDINAL, INTERNAL being the stdcall name (Name@N).
    if(NOT _line MATCHES "^[ \t]*([^ \t=]+)[ \t]*=[ \t]*(([^ \t@]+)@[0-9]+)[ \t]*(@[0-9]+)")
        message(FATAL_ERROR "KROLib.def: cannot read the export line '${_line}'")
    endif()
    set(_exported ${CMAKE_MATCH_1})
    set(_internal ${CMAKE_MATCH_2})
    set(_plain ${CMAKE_MATCH_3})
    set(_ordinal ${CMAKE_MATCH_4})
    string(SUBSTRING ${_ordinal} 1 -1 _number)
    string(APPEND _export_list "KRO_EXPORT(${_plain}, ${_number}, \"${_exported}\")\n")
    if(KRO_WIDTH EQUAL 64)
        string(APPEND _dll_def "    ${_plain} ${_ordinal}\n")
        string(APPEND _mingw_def "    ${_plain} ${_ordinal}\n")
        string(APPEND _msvc_def "    ${_plain}\n")
    else()
        # dlltool adds the C underscore to the symbol; "==" names the import.
        string(APPEND _mingw_def "    ${_internal} == \"${_exported}\"\n")
        # MSVC style: a decorated name is its own symbol and import name.
        string(APPEND _msvc_def "    ${_exported}\n")
        if(NOT _exported STREQUAL "_${_internal}")
            list(APPEND _msvc_aliases "_${_internal} ${_exported}")
        endif()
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
set(_import_dir ${CMAKE_BINARY_DIR}/import)
kro_write_if_changed(${CMAKE_BINARY_DIR}/export_list/kro_exports.inc "${_export_list}")
add_library(kro_export_list INTERFACE)
target_include_directories(kro_export_list INTERFACE ${CMAKE_BINARY_DIR}/export_list)
kro_write_if_changed(${_import_dir}/KROLib-mingw.def "${_mingw_def}")
kro_write_if_changed(${_import_dir}/KROLib-msvc.def "${_msvc_def}")
if(KRO_WIDTH EQUAL 64)
    kro_write_if_changed(${_import_dir}/KROLib-x64.def "${_dll_def}")
    set(KRO_DLL_DEF ${_import_dir}/KROLib-x64.def)
else()
    set(KRO_DLL_DEF ${_exports_def})
endif()

# lld-link writes an alias of a module-definition file as an object without
# the SafeSEH marker (@feat.00), and a Win32 link with the default /SAFESEH
# then refuses the whole library. So the aliases are assembled here with the
# marker set and added to the library: each maps the C symbol and its __imp_
# pointer to those of the export.
set(_alias_object "")
if(_msvc_aliases)
    find_program(KRO_CLANG NAMES clang clang-14 REQUIRED)
    set(_asm "# Aliases for KROLib.lib, derived from include/KROLib.def.\n"
             "\t.def\t@feat.00;\n\t.scl\t3;\n\t.type\t0;\n\t.endef\n\t.globl\t@feat.00\n.set @feat.00, 1\n")
    foreach(_pair IN LISTS _msvc_aliases)
        separate_arguments(_pair)
        list(GET _pair 0 _symbol)
        list(GET _pair 1 _target)
        foreach(_prefix "" "__imp_")
            string(APPEND _asm "\t.weak\t\"${_prefix}${_symbol}\"\n.set \"${_prefix}${_symbol}\", \"${_prefix}${_target}\"\n")
        endforeach()
    endforeach()
    kro_write_if_changed(${_import_dir}/KROLib-aliases.s "${_asm}")
    set(_alias_object ${_import_dir}/KROLib-aliases.obj)
endif()

set(KRO_IMPORT_DIR ${CMAKE_BINARY_DIR}/lib)
set(KRO_MSVC_IMPORT_LIBRARY ${KRO_IMPORT_DIR}/KROLib.lib CACHE INTERNAL "the MSVC-style import library")

function(kro_import_libraries target)
    set_target_properties(${target} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${KRO_IMPORT_DIR})
    set(_msvc_base ${KRO_MSVC_IMPORT_LIBRARY})
    set(_merge "")
    if(_alias_object)
        set(_msvc_base ${_import_dir}/KROLib-exports.lib)
        # Run in the import folder with names relative to it: the library's
        # member names are the input paths, and no build path may ship.
        set(_merge COMMAND ${KRO_CLANG} --target=i686-pc-windows-msvc -c KROLib-aliases.s -o KROLib-aliases.obj
                   COMMAND ${KRO_LLD_LINK} /lib /out:KROLib-merged.lib KROLib-exports.lib KROLib-aliases.obj
                   COMMAND ${CMAKE_COMMAND} -E copy KROLib-merged.lib ${KRO_MSVC_IMPORT_LIBRARY})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${KRO_DLLTOOL} -d ${_import_dir}/KROLib-mingw.def -l $<TARGET_LINKER_FILE:${target}>
        # With only a module-definition file, lld-link writes just the import library.
        COMMAND ${KRO_LLD_LINK} -machine:${_machine} -def:${_import_dir}/KROLib-msvc.def
                -out:${_import_dir}/KROLib.dll -implib:${_msvc_base}
        ${_merge}
        BYPRODUCTS ${KRO_MSVC_IMPORT_LIBRARY}
        WORKING_DIRECTORY ${_import_dir}
        COMMENT "Import libraries libKROLib.dll.a and KROLib.lib"
        VERBATIM)
endfunction()

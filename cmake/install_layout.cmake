# What `cmake --install` and the CPack ZIP lay out for users of the SDK. Each
# width's build installs its binaries under its own folder, x86/ or x64/:
#   bin/  KROLib.dll (stripped) with KROLib.dll.debug beside it, kro.exe, kro-sim.exe
#   lib/  libKROLib.dll.a for mingw-w64, KROLib.lib for MSVC-style linkers
# and, the same from either build: include/ (KROLib.h, KROLibVersion.h), doc/html/ (the reference),
# samples/ (C and C++ hosts with a CMake project), lib/cmake/KROLib/ (the
# CMake package), README.md, LICENSE.txt and VERSION. The ZIP holds both
# widths when KRO_PACKAGE_WITH names the other width's build.
if(KRO_WIDTH EQUAL 64)
    set(KRO_ARCH x64)
else()
    set(KRO_ARCH x86)
endif()

# The shipped DLL: stripped, pointing by .gnu_debuglink at its debug file.
set(_ship ${CMAKE_BINARY_DIR}/ship)
file(MAKE_DIRECTORY ${_ship})
add_custom_command(OUTPUT ${_ship}/KROLib.dll ${_ship}/KROLib.dll.debug
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:KROLib> KROLib.dll.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=KROLib.dll.debug $<TARGET_FILE:KROLib> KROLib.dll
    DEPENDS KROLib
    WORKING_DIRECTORY ${_ship}
    COMMENT "Stripped KROLib.dll and KROLib.dll.debug"
    VERBATIM)
add_custom_target(kro_shipped_dll ALL DEPENDS ${_ship}/KROLib.dll)

# The HTML reference of KROLib.h; a warning fails the build.
find_program(KRO_DOXYGEN NAMES doxygen REQUIRED)
set(KRO_REFERENCE_DIR ${CMAKE_BINARY_DIR}/reference)
configure_file(${PROJECT_SOURCE_DIR}/sdk/Doxyfile.in ${KRO_REFERENCE_DIR}/Doxyfile @ONLY)
add_custom_command(OUTPUT ${KRO_REFERENCE_DIR}/html/index.html
    COMMAND ${KRO_DOXYGEN} Doxyfile
    DEPENDS ${PROJECT_SOURCE_DIR}/include/KROLib.h ${KRO_GENERATED_INCLUDE}/KROLibVersion.h ${KRO_REFERENCE_DIR}/Doxyfile
    WORKING_DIRECTORY ${KRO_REFERENCE_DIR}
    COMMENT "HTML reference of KROLib.h"
    VERBATIM)
add_custom_target(kro_reference ALL DEPENDS ${KRO_REFERENCE_DIR}/html/index.html)

file(WRITE ${CMAKE_BINARY_DIR}/sdk/VERSION "${PROJECT_VERSION}\n")
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/KROLibConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

install(FILES ${_ship}/KROLib.dll ${_ship}/KROLib.dll.debug DESTINATION ${KRO_ARCH}/bin)
install(TARGETS kro kro-sim RUNTIME DESTINATION ${KRO_ARCH}/bin)
install(FILES $<TARGET_LINKER_FILE:KROLib> ${KRO_MSVC_IMPORT_LIBRARY} DESTINATION ${KRO_ARCH}/lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/KROLib.h ${KRO_GENERATED_INCLUDE}/KROLibVersion.h DESTINATION include)
install(DIRECTORY ${KRO_REFERENCE_DIR}/html DESTINATION doc)
install(FILES ${PROJECT_SOURCE_DIR}/sdk/KROLibConfig.cmake ${CMAKE_BINARY_DIR}/sdk/KROLibConfigVersion.cmake
        DESTINATION lib/cmake/KROLib)
install(FILES ${PROJECT_SOURCE_DIR}/tests/hosts/host.c ${PROJECT_SOURCE_DIR}/sdk/samples/CMakeLists.txt
        DESTINATION samples)
install(FILES ${PROJECT_SOURCE_DIR}/tests/hosts/host.c DESTINATION samples RENAME host.cpp)
install(FILES ${PROJECT_SOURCE_DIR}/sdk/README.md ${PROJECT_SOURCE_DIR}/LICENSE.txt ${CMAKE_BINARY_DIR}/sdk/VERSION
        DESTINATION .)

set(KRO_PACKAGE_WITH "" CACHE PATH "the other width's build folder, whose install the ZIP holds too")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME KROLib-${PROJECT_VERSION})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_INSTALL_CMAKE_PROJECTS ${CMAKE_BINARY_DIR} KROLib ALL /)
set(_packaged_arches ${KRO_ARCH})
if(KRO_PACKAGE_WITH)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${KRO_PACKAGE_WITH} KROLib ALL /)
    if(KRO_ARCH STREQUAL x86)
        list(APPEND _packaged_arches x64)
    else()
        list(APPEND _packaged_arches x86)
    endif()
endif()
include(CPack)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KRO_PE_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)  # reads images of both widths
get_filename_component(_toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
add_test(NAME install_tree
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/install-check
                 -DARCH=${KRO_ARCH} -DTOOLCHAIN=${_toolchain} -DPYTHON=${Python3_EXECUTABLE}
                 -DOBJDUMP=${KRO_PE_OBJDUMP} -DSOURCE=${PROJECT_SOURCE_DIR}
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_install_layout.cmake)
add_test(NAME sdk_package
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/sdk/check_package.py
                 --cpack ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
                 --objdump ${KRO_PE_OBJDUMP} --version ${PROJECT_VERSION} --arches ${_packaged_arches})
# The reference again, into a folder of its own, so that its warnings show in the test run.
set(_reference_check ${CMAKE_BINARY_DIR}/reference-check)
set(KRO_REFERENCE_DIR ${_reference_check})
configure_file(${PROJECT_SOURCE_DIR}/sdk/Doxyfile.in ${_reference_check}/Doxyfile @ONLY)
add_test(NAME api_reference COMMAND ${KRO_DOXYGEN} ${_reference_check}/Doxyfile)

# What `cmake --install` and the CPack ZIP lay out for users of the library:
# bin/ (KROLib.dll, kro.exe, kro-sim.exe), include/ (KROLib.h) and lib/
# (libKROLib.dll.a for mingw-w64, KROLib.lib for MSVC-style linkers).
install(TARGETS KROLib kro kro-sim RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/KROLib.h DESTINATION include)
install(FILES ${KRO_MSVC_IMPORT_LIBRARY} DESTINATION lib)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME KROLib-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

add_test(NAME install_layout
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/install-check
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_install_layout.cmake)

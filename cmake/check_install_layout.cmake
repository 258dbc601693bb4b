# Installs the build BUILD into a fresh PREFIX and checks that exactly the
# files users are promised are there. Run with cmake -DBUILD=... -DPREFIX=... -P.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE found RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT found)
set(expected bin/KROLib.dll bin/kro-sim.exe bin/kro.exe include/KROLib.h lib/KROLib.lib lib/libKROLib.dll.a)
file(REMOVE_RECURSE ${PREFIX})
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "installed: ${found}\nexpected: ${expected}")
endif()

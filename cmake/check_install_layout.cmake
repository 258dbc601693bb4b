# Installs the build BUILD into a fresh PREFIX, checks that exactly the files
# users are promised are there, then builds the installed samples/ project, a
# host found through find_package(KROLib CONFIG), with the build's toolchain
# and checks what its programs import from KROLib.dll.
# Run with cmake -DBUILD= -DPREFIX= -DARCH= -DTOOLCHAIN= -DPYTHON= -DOBJDUMP= -DSOURCE= -P.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE found RELATIVE ${PREFIX} ${PREFIX}/*)
list(FILTER found EXCLUDE REGEX "^doc/html/")
list(SORT found)
set(expected LICENSE.txt README.md VERSION include/KROLib.h include/KROLibVersion.h
    lib/cmake/KROLib/KROLibConfig.cmake lib/cmake/KROLib/KROLibConfigVersion.cmake
    samples/CMakeLists.txt samples/host.c samples/host.cpp
    ${ARCH}/bin/KROLib.dll ${ARCH}/bin/KROLib.dll.debug ${ARCH}/bin/kro-sim.exe ${ARCH}/bin/kro.exe
    ${ARCH}/lib/KROLib.lib ${ARCH}/lib/libKROLib.dll.a)
list(SORT expected)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "installed: ${found}\nexpected: ${expected}")
endif()
if(NOT EXISTS ${PREFIX}/doc/html/index.html)
    message(FATAL_ERROR "no doc/html/index.html installed")
endif()

set(host_build ${PREFIX}-host)
file(REMOVE_RECURSE ${host_build})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PREFIX}/samples -B ${host_build} -G Ninja
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${PREFIX}
                RESULT_VARIABLE result)
if(result EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${host_build} RESULT_VARIABLE result)
endif()
if(result EQUAL 0)
    # Both hosts call every function: each imports exactly the 21 export names.
    execute_process(COMMAND ${PYTHON} ${SOURCE}/tests/hosts/check_imports.py ${OBJDUMP} ${PREFIX}/${ARCH}/bin/KROLib.dll
                            ${host_build}/host_c.exe ${host_build}/host_cpp.exe
                    RESULT_VARIABLE result)
endif()
if(result EQUAL 0 AND NOT EXISTS ${host_build}/KROLib.dll)
    set(result "KROLib.dll was not copied beside the hosts")
endif()
file(REMOVE_RECURSE ${PREFIX} ${host_build})
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the CMake host against the installed tree: ${result}")
endif()

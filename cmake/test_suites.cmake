# The test command as one CMake project (the "test" workflow preset): its
# build builds the configurations of CMakePresets.json in turn, each in its
# own folder with its own preset, and its tests are their suites, run side
# by side. Each suite is that configuration's own `ctest --preset`, so what
# runs here is what a developer runs for one configuration.

# The 64-bit build before the 32-bit one: the 32-bit build's SDK ZIP holds both widths.
set(KRO_SUITES native fuzz win64 win tsan)

set(_previous "")
foreach(suite IN LISTS KRO_SUITES)
    add_custom_target(build_${suite} ALL
        COMMAND ${CMAKE_COMMAND} -DPRESET=${suite} -P ${CMAKE_CURRENT_LIST_DIR}/build_preset.cmake
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        COMMENT "Building the ${suite} configuration"
        USES_TERMINAL
        VERBATIM)
    if(_previous)
        add_dependencies(build_${suite} build_${_previous})
    endif()
    set(_previous ${suite})
endforeach()

enable_testing()
foreach(suite IN LISTS KRO_SUITES)
    # Each suite's whole output is also kept, in build/test/SUITE.log.
    add_test(NAME ${suite} COMMAND ${CMAKE_CTEST_COMMAND} --preset ${suite} --output-log ${CMAKE_BINARY_DIR}/${suite}.log
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    # A suite's own tests are bounded by its preset; this bounds the suite.
    set_tests_properties(${suite} PROPERTIES TIMEOUT 1800)
endforeach()

# Tests run under Wine, each program inside its own rig (tests/rig/wine-run.sh):
# private prefix, socat pty pair on COM11/COM12, Xvfb where asked for.
set(KRO_RIG ${PROJECT_SOURCE_DIR}/tests/rig/wine-run.sh)
find_package(Python3 REQUIRED COMPONENTS Interpreter)  # the checks of built files
# What the rig allows one test program, and CTest a little more: a test
# that hangs fails in minutes, not at the CI job's limit. The longest
# program (tools_test) takes about 2.5 minutes on a loaded machine.
set(KRO_RIG_LIMIT_SECONDS 420)

# kro_wine_test(NAME SOURCES... [CORE] [NEEDS_X])
#   CORE: links the library's static core (for tests that swap platform calls)
#   NEEDS_X: the rig starts Xvfb for it
function(kro_wine_test name)
    cmake_parse_arguments(T "CORE;NEEDS_X" "" "" ${ARGN})
    add_executable(${name} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE kro_test_support gtest_main kro_warnings)
    if(T_CORE)
        target_link_libraries(${name} PRIVATE krolib_core)
    else()
        target_include_directories(${name} PRIVATE ${KRO_PUBLIC_INCLUDE})
        add_dependencies(${name} KROLib)
    endif()
    target_link_options(${name} PRIVATE -static)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${KRO_RIG})
    add_test(NAME ${name} COMMAND ${name})
    set(env "KRO_RIG_ROOT=${CMAKE_BINARY_DIR}/rig" "KRO_RIG_TIMEOUT=${KRO_RIG_LIMIT_SECONDS}")
    if(T_NEEDS_X)
        list(APPEND env "KRO_NEEDS_X=1")
    endif()
    math(EXPR ctest_limit "${KRO_RIG_LIMIT_SECONDS} + 60")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ctest_limit})
endfunction()

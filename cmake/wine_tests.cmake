# Tests run under Wine, each program inside its own rig (tests/rig/wine-run.sh):
# private prefix, socat pty pair on COM11/COM12, Xvfb where asked for.
set(KRO_RIG ${PROJECT_SOURCE_DIR}/tests/rig/wine-run.sh)
find_package(Python3 REQUIRED COMPONENTS Interpreter)  # the checks of built files
# What the rig allows one test program, and CTest a little more: a test
# that hangs fails in minutes, not at the CI job's limit. The longest
# program (tools_test) takes about 2.5 minutes on a loaded machine.
set(KRO_RIG_LIMIT_SECONDS 420)

# kro_wine_test(NAME SOURCES... [CORE] [NEEDS_X] [SPLIT])
#   CORE: links the library's static core (for tests that swap platform calls)
#   NEEDS_X: the rig starts Xvfb for it
#   SPLIT: one CTest entry per test of the sources, NAME.Suite.Test, each
#     in a rig and a program folder of its own so that CTest runs them side
#     by side; NAME_TESTS in the caller's scope lists the entries
function(kro_wine_test name)
    cmake_parse_arguments(T "CORE;NEEDS_X;SPLIT" "" "" ${ARGN})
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
    set(env "KRO_RIG_ROOT=${CMAKE_BINARY_DIR}/rig" "KRO_RIG_TIMEOUT=${KRO_RIG_LIMIT_SECONDS}")
    if(T_NEEDS_X)
        list(APPEND env "KRO_NEEDS_X=1")
    endif()
    if(T_SPLIT)
        kro_gtest_names(tests ${T_UNPARSED_ARGUMENTS})
        list(APPEND env "KRO_RIG_OWN_FOLDER=1")
        set(entries)
        foreach(test ${tests})
            add_test(NAME ${name}.${test} COMMAND ${name} --gtest_filter=${test})
            list(APPEND entries ${name}.${test})
        endforeach()
        set(${name}_TESTS ${entries} PARENT_SCOPE)
    else()
        add_test(NAME ${name} COMMAND ${name})
        set(entries ${name})
    endif()
    math(EXPR ctest_limit "${KRO_RIG_LIMIT_SECONDS} + 60")
    set_tests_properties(${entries} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ctest_limit})
endfunction()

# kro_gtest_names(VAR SOURCES...): Suite.Test for every TEST and TEST_F of
# the sources, read as they stand; an edit of one configures again, so a
# test added to them gets its entry. Forms whose names are made when the
# program runs (TEST_P, typed tests) would be left out: they are refused.
function(kro_gtest_names var)
    set(names)
    foreach(source ${ARGN})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
        file(READ ${path} text)
        if(text MATCHES "(^|\n)[ \t]*(TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
            message(FATAL_ERROR "${source}: a split test program takes only TEST and TEST_F")
        endif()
        string(REGEX MATCHALL "(^|\n)[ \t]*TEST(_F)?[ \t]*\\([ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*,[ \t\r\n]*[A-Za-z0-9_]+"
               found "${text}")
        foreach(match ${found})
            string(REGEX REPLACE "^.*\\([ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*,[ \t\r\n]*([A-Za-z0-9_]+)$" "\\1.\\2" test "${match}")
            list(APPEND names ${test})
        endforeach()
    endforeach()
    if(NOT names)
        message(FATAL_ERROR "no TEST or TEST_F found in ${ARGN}")
    endif()
    set(${var} ${names} PARENT_SCOPE)
endfunction()

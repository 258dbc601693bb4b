# Installs the native build into WORK/prefix, builds the hosts of
# install_host against it (its CMake package, its static library, its
# pkg-config file) and runs each on a port that does not exist: each loads
# the library and gets its refusal (exit 1).
#   cmake -DBUILD=dir -DSOURCE=dir -DWORK=dir -DLINK_FLAGS=flags -P check_install.cmake
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN}: ${result}\n${out}${err}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
file(GLOB_RECURSE pc_files ${WORK}/prefix/*/krolib.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
    ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/host -G Ninja -DCMAKE_PREFIX_PATH=${WORK}/prefix
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/host)
foreach(host cmake_host static_host pkgconfig_host)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${WORK}/prefix/lib ${WORK}/host/${host} ttyKRO-none
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 1)
        message(FATAL_ERROR "${host}: exit ${result}, not 1\n${out}${err}")
    endif()
endforeach()
message(STATUS "three hosts built against the installed tree")

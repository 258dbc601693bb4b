# Configures and builds one configure preset of CMakePresets.json, with
# KRO_JOBS (from the environment) bounding the build's parallelism when set.
# Usage: cmake -DPRESET=NAME -P build_preset.cmake (from the source folder)
set(_jobs)
if(DEFINED ENV{KRO_JOBS})
    set(_jobs -j $ENV{KRO_JOBS})
endif()
string(TIMESTAMP _started "%s")
execute_process(COMMAND ${CMAKE_COMMAND} --preset ${PRESET} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build --preset ${PRESET} ${_jobs} COMMAND_ERROR_IS_FATAL ANY)
string(TIMESTAMP _ended "%s")
math(EXPR _seconds "${_ended} - ${_started}")
message(STATUS "${PRESET}: configured and built in ${_seconds} s")

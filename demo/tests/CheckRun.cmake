# Runs the demo once and checks what it did: cmake -DDEMO=<program> [-DEMULATOR=<runner>]
# -DARGS=<a@@b> -DEXIT=<status> -DLINES=<regex@@regex> -P CheckRun.cmake. Every regex must match the output (stdout and stderr
# together), each after the match of the one before it.
string(REPLACE "@@" ";" arguments "${ARGS}")
string(REPLACE "@@" ";" patterns "${LINES}")
execute_process(COMMAND ${EMULATOR} "${DEMO}" ${arguments}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 50)
set(output "${out}${err}")
if(NOT "${status}" STREQUAL "${EXIT}")
    message(FATAL_ERROR "exit status ${status}, expected ${EXIT}; the output was:\n${output}")
endif()
set(rest "${output}")
foreach(pattern IN LISTS patterns)
    string(REGEX MATCH "${pattern}" found "${rest}")
    if(found STREQUAL "")
        message(FATAL_ERROR "no match for '${pattern}' (after the lines matched before it); "
                            "the output was:\n${output}")
    endif()
    string(FIND "${rest}" "${found}" at)
    string(LENGTH "${found}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
endforeach()
list(LENGTH patterns matched)
message(STATUS "exit status ${status}, and all ${matched} patterns matched in order")

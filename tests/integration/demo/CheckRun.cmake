# Runs the demo and checks what it did:
#   cmake -DDEMO=<program> [-DEMULATOR=<runner>] -DARGS=<a@@b> -DEXIT=<status>
#         [-DLINES=<regex@@regex>] [-DABSENT=<regex@@regex>] [-DENV=<NAME=value@@...>]
#         [-DINPUT=<file>] [-DOUTPUT_FILE=<file>] [-DMAX_OUTPUT=<bytes>] [-DPRINTABLE=ON]
#         [-DREPEAT=<runs>] [-DNATS_DIR=<dir> -DNATS_ROOT=<root>] -P CheckRun.cmake
# Every LINES regex must match the output (stdout and stderr together), each after the match of
# the one before it; no ABSENT regex may match anywhere. INPUT is the demo's standard input,
# OUTPUT_FILE takes its standard output instead (then only stderr is checked). PRINTABLE: the
# output holds printable ASCII and line ends only. REPEAT runs the demo that many times, each
# run checked alike: for output that must not change from run to run. NATS_DIR: the directory of
# the tests' nats-server (tests/support), whose URL stands in for "{nats}" in ARGS and ENV; the run
# talks on subjects under NATS_ROOT, its own, so that tests that run at once do not hear each
# other.
string(REPLACE "@@" ";" arguments "${ARGS}")
string(REPLACE "@@" ";" patterns "${LINES}")
string(REPLACE "@@" ";" absent "${ABSENT}")
string(REPLACE "@@" ";" environment "${ENV}")

# The trace level and the bus of a run are the test's to set, not the caller's shell's.
unset(ENV{HOF_TRACE_LEVEL})
unset(ENV{ZIN_BUS_URL})
unset(ENV{ZIN_BUS_ROOT})
if(NATS_DIR)
    file(STRINGS "${NATS_DIR}/url" url LIMIT_COUNT 1)
    if(NOT url MATCHES "^nats://")
        message(FATAL_ERROR "no nats-server URL in ${NATS_DIR}/url: the fixture did not start one")
    endif()
    string(REPLACE "{nats}" "${url}" arguments "${arguments}")
    string(REPLACE "{nats}" "${url}" environment "${environment}")
    set(ENV{ZIN_BUS_ROOT} "${NATS_ROOT}")
endif()
foreach(setting IN LISTS environment)
    string(FIND "${setting}" "=" equals)
    string(SUBSTRING "${setting}" 0 ${equals} name)
    math(EXPR after "${equals} + 1")
    string(SUBSTRING "${setting}" ${after} -1 value)
    set(ENV{${name}} "${value}")
endforeach()

set(redirect)
if(INPUT)
    list(APPEND redirect INPUT_FILE "${INPUT}")
endif()
if(OUTPUT_FILE)
    list(APPEND redirect OUTPUT_FILE "${OUTPUT_FILE}")
endif()
if(NOT REPEAT)
    set(REPEAT 1)
endif()

foreach(run RANGE 1 ${REPEAT})
    set(out "")
    execute_process(COMMAND ${EMULATOR} "${DEMO}" ${arguments}
        ${redirect}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err
        TIMEOUT 50)
    set(output "${out}${err}")
    set(context "run ${run} of ${REPEAT}: ")
    if(NOT "${status}" STREQUAL "${EXIT}")
        message(FATAL_ERROR "${context}exit status ${status}, expected ${EXIT}; the output was:\n${output}")
    endif()
    set(rest "${output}")
    foreach(pattern IN LISTS patterns)
        string(REGEX MATCH "${pattern}" found "${rest}")
        if(found STREQUAL "")
            message(FATAL_ERROR "${context}no match for '${pattern}' (after the lines matched "
                                "before it); the output was:\n${output}")
        endif()
        string(FIND "${rest}" "${found}" at)
        string(LENGTH "${found}" length)
        math(EXPR after "${at} + ${length}")
        string(SUBSTRING "${rest}" ${after} -1 rest)
    endforeach()
    foreach(pattern IN LISTS absent)
        string(REGEX MATCH "${pattern}" found "${output}")
        if(NOT found STREQUAL "")
            message(FATAL_ERROR "${context}'${pattern}' matched '${found}'; the output was:\n${output}")
        endif()
    endforeach()
    string(LENGTH "${output}" length)
    if(MAX_OUTPUT AND length GREATER MAX_OUTPUT)
        string(SUBSTRING "${output}" 0 2000 head)
        message(FATAL_ERROR "${context}${length} bytes of output, more than ${MAX_OUTPUT}; "
                            "it began:\n${head}")
    endif()
    if(PRINTABLE)
        string(REGEX MATCH "[^\n\t\r -~]" found "${output}")
        if(NOT found STREQUAL "")
            string(SUBSTRING "${output}" 0 2000 head)
            message(FATAL_ERROR "${context}the output holds a byte that is neither printable "
                                "nor a line end; it began:\n${head}")
        endif()
    endif()
endforeach()
list(LENGTH patterns matched)
message(STATUS "exit status ${status}, and all ${matched} patterns matched in order, in each of "
               "${REPEAT} runs")

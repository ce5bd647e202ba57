# Installs the build tree into a fresh prefix and plays each installed example scenario with the
# installed model, as --help says; with SIM_NAME, the installed ei-sim runs too (it finds its
# libraries): cmake -DBUILD=<build tree> -DPREFIX=<prefix> -DDEMO_NAME=<file name>
# [-DSIM_NAME=<file name>] [-DEMULATOR=<runner>] -DBINDIR=<bin> -DDATADIR=<share> -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "install failed (${status}):\n${out}${err}")
endif()
set(share "${PREFIX}/${DATADIR}/ei-demo")
file(GLOB scenarios "${share}/scenarios/*.txt")
list(LENGTH scenarios count)
if(count LESS 2 OR NOT EXISTS "${share}/DemoModel.txt")
    message(FATAL_ERROR "${share} lacks the model or the scenarios: ${scenarios}")
endif()
foreach(scenario IN LISTS scenarios)
    execute_process(
        COMMAND ${EMULATOR} "${PREFIX}/${BINDIR}/${DEMO_NAME}" --scenario "${scenario}"
            --model "${share}/DemoModel.txt"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 50)
    if(NOT status EQUAL 0 OR NOT out MATCHES "ran as expected")
        message(FATAL_ERROR "${scenario}: exit status ${status}:\n${out}${err}")
    endif()
endforeach()
if(SIM_NAME)
    execute_process(COMMAND "${PREFIX}/${BINDIR}/${SIM_NAME}" --version
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 50)
    if(NOT status EQUAL 0 OR NOT out MATCHES "^ei-sim ")
        message(FATAL_ERROR "the installed ${SIM_NAME}: exit status ${status}:\n${out}${err}")
    endif()
endif()
message(STATUS "the installed demo played ${count} installed scenarios")

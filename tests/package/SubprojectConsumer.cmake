# Configures and builds tests/package/subproject (EIClient inside a consumer's tree) with GENERATOR
# and CXX, then runs its host, which must hear the module.
foreach(name SOURCE_DIR WORK_DIR GENERATOR CXX)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "${name} is not set")
    endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
run("configure" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/package/subproject" -B "${WORK_DIR}"
    -G "${GENERATOR}" -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Debug
    -DEI_SOURCE_DIR=${SOURCE_DIR})
run("build" "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target host -j 4)
# The consumer's program, and the subproject's libraries in the subproject's own folder.
file(GLOB libraries "${WORK_DIR}/_deps/eiclient-build/lib/libeiclient.so*")
if(NOT libraries)
    message(FATAL_ERROR "the subproject's libraries are not in its own build folder")
endif()
run("the host" "${WORK_DIR}/host")
if(NOT output MATCHES "heard the module")
    message(FATAL_ERROR "the host did not hear the module:\n${output}")
endif()
